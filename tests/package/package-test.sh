#!/usr/bin/env bash
# The Debian package as users get it. Builds velora-updater_*.deb from the build tree (into a scratch
# folder) and once more from a scratch build with the distributor's defaults, then checks: lintian
# reports no error, the .desktop file and the AppStream metainfo validate, the names and the layout
# (/usr/bin/velora-updater -> ../lib/velora-updater/velora-updater, /usr/bin/velora-fleet ->
# ../lib/velora-updater/velora-fleet, /usr/bin/velora-script, their manual pages, the console
# tools' bash completions), the defaults file, and that the unpacked program keeps running for 3 s
# as an unprivileged user without writing into its own tree.
# Last, the whole update run of the package with defaults, through the window's seams, and a dry run
# of its velora-fleet on the same defaults, as that user and, when we are root, as root, who may
# write the package's folder (test_installed_copy): none writes beside the executable.
# Usage: package-test.sh <source dir> <build dir> <cmake> <cpack> <project version> <installed-copy test>
# Exit 77 (skipped) when a needed tool is missing. VELORA_KEEP_SCRATCH=1 keeps the scratch folder.
set -euo pipefail

source_dir=${1:?usage: package-test.sh <source dir> <build dir> <cmake> <cpack> <version>}
build_dir=${2:?} cmake=${3:?} cpack=${4:?} version=${5:?} installed_copy_test=${6:?}

readonly package=velora-updater
readonly app_id=com.velora.VeloraUpdater
readonly exe=usr/lib/velora-updater/velora-updater
readonly link=usr/bin/velora-updater
readonly link_target=../lib/velora-updater/velora-updater
readonly fleet_exe=usr/lib/velora-updater/velora-fleet
readonly fleet_link=usr/bin/velora-fleet
readonly fleet_link_target=../lib/velora-updater/velora-fleet
readonly defaults=usr/lib/velora-updater/velora-updater.cfg
readonly mark=usr/lib/velora-updater/velora-updater.installed
readonly script_tool=usr/bin/velora-script
readonly nobody=65534

tools=(dpkg-deb lintian desktop-file-validate appstreamcli timeout)
[[ $(id -u) -eq 0 ]] && tools+=(setpriv)
missing=()
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "SKIP: missing ${missing[*]} (scripts/setup installs them)"
  exit 77
fi

# Under /tmp and world-readable: the program runs from here as another user when we are root.
scratch=$(mktemp -d /tmp/velora-package-test.XXXXXX)
chmod 755 "$scratch"
cleanup() {
  if [[ "${VELORA_KEEP_SCRATCH:-}" == 1 ]]; then
    echo "scratch kept: $scratch"
  else
    chmod -R u+w "$scratch" 2>/dev/null || true
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Runs a command quietly; on failure shows its output and counts it.
run() {
  local what=$1 out
  shift
  if ! out=$("$@" 2>&1); then
    printf '%s\n' "$out"
    fail "$what"
    return 1
  fi
}

# cpack installs into its own staging folder under -B, but the install scripts still write
# install_manifest.txt into the build tree: keep the developer's as it was.
package_build_tree() {
  local out=$1 manifest="$build_dir/install_manifest.txt" saved="$scratch/install_manifest.txt"
  [[ -e "$manifest" ]] && cp -p "$manifest" "$saved"
  local status=0
  run "cpack in $build_dir" "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$out" || status=1
  if [[ -e "$saved" ]]; then mv "$saved" "$manifest"; else rm -f "$manifest"; fi
  return $status
}

deb_in() {
  local debs=("$1"/"${package}"_*.deb)
  [[ -f "${debs[0]}" ]] || return 1
  echo "${debs[0]}"
}

# --- the package of the build tree --------------------------------------------------------------
package_build_tree "$scratch/plain" || exit 1
plain=$(deb_in "$scratch/plain") || { fail "no ${package}_*.deb from cpack"; exit 1; }

# --- a scratch build with the distributor's defaults ---------------------------------------------
# Values a settings file cannot hold are refused at configure time; a refused configure leaves the
# cache with Qt found, so the following ones are quick.
given_firmwares='2.3.0;2.4.0'
# The script server of the whole run below (loopback/Addresses.h: PackageScript, PackageScriptPort).
given_cloudserver='http://127.0.0.105:18081/update.b64'
given_updateurl=':8080/update?device=1&lang=de'
# Each configure names all four, so that no value of an earlier one stays in the cache.
configure_defaults() {
  "$cmake" -S "$source_dir" -B "$scratch/defaults-build" -DCMAKE_BUILD_TYPE= \
    -DVELORA_BUILD_TESTS=OFF -DVELORA_BUILD_SIM=OFF \
    -DVELORA_FIRMWARES= -DVELORA_CLOUDSERVER= -DVELORA_UPDATEURL= -DVELORA_SCRIPTKEY= "$@"
}
# A public key as velora-script keygen writes it (the bytes 0..31); the whole run below checks no
# signature, so the package built with defaults goes without one.
given_scriptkey='AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8='
refused=(
  "-DVELORA_CLOUDSERVER=http://127.0.0.1/a"$'\n'"b|must stay on one line"
  "-DVELORA_UPDATEURL=:8080/"$'\r'"update|must stay on one line"
  "-DVELORA_FIRMWARES=2.4.0-"$'\xc3\xa4'"|printable ASCII"
  # Without its "=", and with bits left over in its last character ("B" where "8" was).
  "-DVELORA_SCRIPTKEY=${given_scriptkey%=}|not a public key of velora-script keygen"
  "-DVELORA_SCRIPTKEY=${given_scriptkey%8=}B=|not a public key of velora-script keygen"
)
for row in "${refused[@]}"; do
  option=${row%|*} expected=${row##*|}
  if out=$(configure_defaults "$option" 2>&1); then
    fail "configure accepted ${option@Q}"
  elif ! tr -s ' \n' '  ' <<<"$out" | grep -q "$expected"; then
    printf '%s\n' "$out"
    fail "configure refused ${option@Q} without saying \"$expected\""
  fi
done
# An accepted key reaches the defaults file as given.
if run "configure with scriptkey" configure_defaults -DVELORA_SCRIPTKEY="$given_scriptkey"; then
  expected=$(printf '[CFG]\r\nscriptkey=%s\r\n' "$given_scriptkey" | od -c)
  [[ $(od -c <"$scratch/defaults-build/packaging/velora-updater.cfg") == "$expected" ]] ||
    fail "VELORA_SCRIPTKEY did not reach the defaults file as given"
fi
defaults_deb=
if run "configure with defaults" configure_defaults -DVELORA_FIRMWARES="$given_firmwares" \
  -DVELORA_CLOUDSERVER="$given_cloudserver" -DVELORA_UPDATEURL="$given_updateurl" &&
  run "build with defaults" "$cmake" --build "$scratch/defaults-build" --target VeloraUpdater velora-fleet velora-script velora-script-manual \
    -j "$(nproc)" &&
  run "cpack with defaults" "$cpack" -G DEB --config "$scratch/defaults-build/CPackConfig.cmake" \
    -B "$scratch/defaults-package"; then
  defaults_deb=$(deb_in "$scratch/defaults-package") || fail "no ${package}_*.deb with defaults"
fi

# --- lintian ------------------------------------------------------------------------------------
debs=("$plain")
[[ -n "$defaults_deb" ]] && debs+=("$defaults_deb")
for deb in "${debs[@]}"; do
  lintian_out=$(lintian --tag-display-limit 0 --info "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  echo "lintian $(basename "$(dirname "$deb")")/$(basename "$deb"):"
  printf '%s\n' "$lintian_out"
  if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi
done

# --- names, layout, files -----------------------------------------------------------------------
[[ $(dpkg-deb -f "$plain" Package) == "$package" ]] || fail "package name is not $package"
[[ $(dpkg-deb -f "$plain" Version) == "$version" ]] || fail "package version is not $version"
# libcurl is loaded at run time, so no link tells dpkg-shlibdeps about it.
depends=$(dpkg-deb -f "$plain" Depends)
for needed in libcurl4 libhiredis libqt6widgets6; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

root="$scratch/root"
mkdir -m 755 "$root"
dpkg-deb -x "$plain" "$root"
# The commands on the PATH: relative links to the executables in the package's own folder.
for row in "$link|$link_target|$exe" "$fleet_link|$fleet_link_target|$fleet_exe"; do
  IFS='|' read -r command target executable <<<"$row"
  if [[ -L "$root/$command" ]]; then
    [[ $(readlink "$root/$command") == "$target" ]] || fail "/$command points to $(readlink "$root/$command"), not $target"
  else
    fail "/$command is not a symbolic link"
  fi
  [[ -f "$root/$executable" && -x "$root/$executable" ]] || fail "/$executable is not an executable file"
done
[[ -f "$root/$mark" && ! -L "$root/$mark" ]] || fail "no /$mark: an installed copy run by root would write beside itself"
if [[ -f "$root/$script_tool" && -x "$root/$script_tool" && ! -L "$root/$script_tool" ]]; then
  tool_version=$("$root/$script_tool" --version 2>&1 || true)
  [[ "$tool_version" == "velora-script $version" ]] || fail "/$script_tool --version says: $tool_version"
else
  fail "/$script_tool is not an executable file"
fi
fleet_version=$("$root/$fleet_link" --version 2>&1 || true)
[[ "$fleet_version" == "velora-fleet $version" ]] || fail "/$fleet_link --version says: $fleet_version"
for page in velora-updater velora-fleet velora-script; do
  [[ -f "$root/usr/share/man/man1/$page.1.gz" ]] || fail "no manual page /usr/share/man/man1/$page.1.gz"
done
# Where bash-completion looks for a command's completion by its name; modes as the package holds them.
for command in velora-fleet velora-script; do
  completion=usr/share/bash-completion/completions/$command
  mode=$(dpkg-deb -c "$plain" | awk -v path="./$completion" '$6 == path { print $1 }')
  if [[ -z "$mode" ]]; then
    fail "no /$completion"
    continue
  fi
  [[ "$mode" == -rw-r--r-- ]] || fail "/$completion is $mode, not a regular file of mode 0644"
  cmp -s "$root/$completion" "$source_dir/packaging/bash-completion/$command" ||
    fail "/$completion is not packaging/bash-completion/$command"
done
build_defaults=$(grep -E '^VELORA_(FIRMWARES|CLOUDSERVER|UPDATEURL|SCRIPTKEY):[A-Z]*=.' "$build_dir/CMakeCache.txt" || true)
if [[ -n "$build_defaults" ]]; then
  echo "note: the build tree has distributor's defaults, so a package without them is not checked:"
  printf '  %s\n' "$build_defaults"
else
  cfgs=$(dpkg-deb -c "$plain" | grep '\.cfg$' || true)
  [[ -z "$cfgs" ]] || fail "a package built without VELORA_* holds a settings file: $cfgs"
fi

if [[ -n "$defaults_deb" ]]; then
  defaults_root="$scratch/defaults-root"
  dpkg-deb -x "$defaults_deb" "$defaults_root"
  expected=$(printf '[CFG]\r\nfirmwares=%s\r\ncloudserver=%s\r\nupdateurl=%s\r\n' "$given_firmwares" \
    "$given_cloudserver" "$given_updateurl" | od -c)
  if [[ ! -f "$defaults_root/$defaults" ]]; then
    fail "no /$defaults in the package built with defaults"
  elif [[ $(od -c <"$defaults_root/$defaults") != "$expected" ]]; then
    od -c <"$defaults_root/$defaults"
    fail "/$defaults does not hold exactly the given values"
  fi
fi

desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
if [[ -f "$desktop" ]]; then
  run "desktop-file-validate" desktop-file-validate "$desktop" || true
  exec_key=$(sed -n 's/^Exec=//p' "$desktop")
  [[ "${exec_key%% *}" == "$(basename "$link")" ]] || fail "Exec=$exec_key does not start the command $(basename "$link")"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [[ "$icon" == "$app_id" ]] || fail "Icon=$icon is not $app_id"
else
  fail "no /usr/share/applications/$app_id.desktop"
fi
if [[ -f "$metainfo" ]]; then
  run "appstreamcli validate" appstreamcli validate --no-net "$metainfo" || true
  release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)
  [[ "$release" == "$version" ]] || fail "the metainfo's latest release is $release, not $version"
else
  fail "no /usr/share/metainfo/$app_id.metainfo.xml"
fi
grep -q "setDesktopFileName(QStringLiteral(\"$app_id\"))" "$source_dir/app/main.cpp" ||
  fail "app/main.cpp does not set the desktop file name $app_id"
changelog_version=$(gzip -dc "$root/usr/share/doc/$package/changelog.gz" | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')
[[ "$changelog_version" == "$version" ]] || fail "the changelog's latest entry is ${changelog_version:-missing}, not $version"

# Each icon is as large as the folder it lies in says (PNG: width and height at bytes 16..23).
icons=("$root"/usr/share/icons/hicolor/*/apps/"$app_id".png)
[[ -f "${icons[0]}" ]] || fail "no icon $app_id.png under /usr/share/icons/hicolor"
for icon_file in "${icons[@]}"; do
  [[ -f "$icon_file" ]] || continue
  size=$(basename "$(dirname "$(dirname "$icon_file")")")
  read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$icon_file")
  actual="$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))x$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))"
  [[ "$actual" == "$size" ]] || fail "${icon_file#"$root"} is $actual"
done

# --- the unpacked program, started as an unprivileged user ---------------------------------------
home="$scratch/home"
mkdir -m 755 "$home"
# Sets `installed` to the command that starts the unpacked program with a home of its own under
# $home, as nobody when we are root. The whole-flow test against the installed layout starts the
# program this way too: installed_command, then "${installed[@]}".
installed_command() {
  [[ -d "$home/runtime" ]] || mkdir -m 700 "$home/runtime"
  installed=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen "$root/$link")
  if [[ $(id -u) -eq 0 ]]; then
    chown -R "$nobody:$nobody" "$home"
    installed=(setpriv --reuid="$nobody" --regid="$nobody" --clear-groups --reset-env "${installed[@]}")
  fi
}
# As on an installed system, the program's own folders are not the user's to write.
chmod -R a-w "$root"
snapshot() { (cd "$root" && find . -printf '%p %y %s %T@ %m\n' | sort); }
before=$(snapshot)
installed_command
status=0
timeout -s TERM 3 "${installed[@]}" >"$scratch/program.out" 2>&1 || status=$?
if [[ $status -ne 124 ]]; then
  cat "$scratch/program.out"
  fail "the installed program did not keep running for 3 s (exit status $status)"
fi
after=$(snapshot)
if [[ "$before" != "$after" ]]; then
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") || true
  fail "the program wrote into its installed tree"
fi

# --- the package with defaults: the window's whole run, through its seams; velora-fleet's dry run -
# The test program is copied beside the package: the build tree may lie where that user cannot go.
if [[ -n "$defaults_deb" ]]; then
  flow="$scratch/test_installed_copy"
  cp "$installed_copy_test" "$flow"
  chmod 755 "$flow"
  chmod -R a-w "$defaults_root"
  installed_command
  flow_command=("${installed[@]}")
  # The same user and home, the test program in place of the installed one.
  flow_command[-1]=VELORA_INSTALLED_ROOT="$defaults_root"
  flow_command+=(TMPDIR=/tmp "$flow")
  run "the installed package's runs (the window's, velora-fleet's dry run)" "${flow_command[@]}" || true
  if [[ $(id -u) -eq 0 ]]; then
    # Root ignores the tree's missing write bits: the package's mark alone keeps it out.
    root_home="$scratch/root-home"
    mkdir -p -m 700 "$root_home/runtime"
    run "the installed package's runs as root" env -i PATH="$PATH" HOME="$root_home" \
      XDG_RUNTIME_DIR="$root_home/runtime" QT_QPA_PLATFORM=offscreen TMPDIR=/tmp \
      VELORA_INSTALLED_ROOT="$defaults_root" VELORA_INSTALLED_WRITABLE=1 "$flow" || true
  fi
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed: $(basename "$plain")${defaults_deb:+ and $(basename "$defaults_deb")}"
