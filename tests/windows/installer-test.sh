#!/usr/bin/env bash
# The per-user installer under Wine, in a Wine prefix of its own, twice: the build's installer as it
# is, and one made from the same script with a distributor's defaults file. Each is installed
# without administrator rights into the user's programs folder (Start-menu entry, uninstall entry,
# defaults when given), the installed program, velora-fleet and the tool started, then uninstalled,
# leaving nothing.
# Each program, the installed uninstaller and the installer carry the signature the build gives
# them: none for an unsigned build; for a signed one a signature that verifies, against
# VELORA_SIGN_TEST_CA when set (a test's own CA), else against the system's certificates, and that
# fails once a byte of the file is changed.
# Usage: installer-test.sh <build dir> <installer .exe> signed|unsigned <the build's defaults file, if it has one>
set -euo pipefail
build=$1 installer=$2 signing=$3 build_defaults=${4:-}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -e "$installer" ]] || fail "no installer at $installer"
[[ -e "$build_defaults" ]] || build_defaults=""

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT
wineboot -i >/dev/null 2>&1 || true
wineserver -w

# The user's folders as Wine sees them.
folder() { winepath -u "$(wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')"; }
target="$(folder LOCALAPPDATA)/Programs/VeloraUpdater"
start_menu="$(folder APPDATA)/Microsoft/Windows/Start Menu/Programs"
uninstall_key='Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\VeloraUpdater'

# The installed folder's files and their sums. The running program's probe of whether it may write
# there comes and goes at its start; it is the program's, never an installer's doing.
fingerprint() {
  (cd "$target" && find . -type f ! -name '.write-probe-*' -exec md5sum {} + | sort)
}

# With the installed program running, neither the uninstaller nor the installer touches anything:
# each refuses (its silent form gives up at once) and every file and entry stays.
refuse_while_running() {
  local program status before after
  WINEQT_QPA_PLATFORM=offscreen wine "$target/VeloraUpdater.exe" &
  program=$!
  # Wine maps the program's image from its file: then Windows' hold on it is in place.
  for _ in $(seq 150); do grep -qs 'Programs/VeloraUpdater/VeloraUpdater\.exe' /proc/[0-9]*/maps && break; sleep 0.2; done
  grep -qs 'Programs/VeloraUpdater/VeloraUpdater\.exe' /proc/[0-9]*/maps || fail "the installed program did not start"
  before=$(fingerprint)
  set +e
  # _?= runs the uninstaller in place, so its own exit status is the one seen here.
  wine "$target/Uninstall.exe" /S "_?=$(winepath -w "$target")"
  status=$?
  set -e
  [[ $status -ne 0 ]] || fail "the uninstaller reported success while the program ran"
  after=$(fingerprint)
  [[ "$before" == "$after" ]] || fail "the uninstaller changed the folder while the program ran: $after"
  [[ -f "$start_menu/VeloraUpdater.lnk" ]] || fail "the refusing uninstaller removed the Start-menu entry"
  grep -q "^\[$uninstall_key\]" "$WINEPREFIX/user.reg" || fail "the refusing uninstaller removed the uninstall entry"
  set +e
  wine "$setup" /S
  status=$?
  set -e
  [[ $status -ne 0 ]] || fail "the installer reported success over the running program"
  after=$(fingerprint)
  [[ "$before" == "$after" ]] || fail "the installer changed the folder while the program ran: $after"
  kill -TERM "$program" 2>/dev/null || true
  wine taskkill /F /IM VeloraUpdater.exe >/dev/null 2>&1 || true
  wait "$program" 2>/dev/null || true
  wineserver -w
  echo "installer: uninstaller and installer refused while the program ran, nothing changed"
}

# check_signatures <file>...: each as the build signs it.
check_signatures() {
  local ca=() report status f copy middle
  [[ -n "${VELORA_SIGN_TEST_CA:-}" ]] && ca=(--ca "$VELORA_SIGN_TEST_CA")
  status=0
  report=$("$source_dir/scripts/windows-signature" "${ca[@]}" "$@") || status=$?
  if [[ $signing == unsigned ]]; then
    [[ $status -eq 1 && $(grep -c ': unsigned$' <<< "$report") -eq $# ]] || fail "an unsigned build's file is not reported unsigned: $report"
    return
  fi
  [[ $status -eq 0 ]] || fail "a signed build's file does not verify: $report"
  for f in "$@"; do
    # One byte in the middle changed after signing: the signature no longer holds.
    copy=$scratch/changed.exe
    cp "$f" "$copy"
    middle=$(( $(stat -c %s "$copy") / 2 ))
    # shellcheck disable=SC2059
    printf "\\$(printf '%03o' $(( ( $(od -An -tu1 -j "$middle" -N1 "$copy") + 1 ) % 256 )))" |
      dd of="$copy" bs=1 seek="$middle" conv=notrunc status=none
    cmp -s "$f" "$copy" && fail "changing a byte of $f changed nothing"
    status=0
    report=$("$source_dir/scripts/windows-signature" "${ca[@]}" "$copy") || status=$?
    if [[ $status -ne 2 ]] || ! grep -q "changed after it was signed" <<< "$report"; then
      fail "$f changed by one byte still verifies: $report"
    fi
  done
}

# install_use_remove <installer> <defaults file or "">
install_use_remove() {
  local setup=$1 defaults=$2 f status
  wine "$setup" /S
  wineserver -w
  for f in VeloraUpdater.exe velora-fleet.exe velora-script.exe Uninstall.exe; do
    [[ -f "$target/$f" ]] || fail "$f not installed in $target"
  done
  cmp -s "$build/app/VeloraUpdater.exe" "$target/VeloraUpdater.exe" || fail "the installed program differs from the build's"
  cmp -s "$build/app/velora-fleet.exe" "$target/velora-fleet.exe" || fail "the installed velora-fleet.exe differs from the build's"
  check_signatures "$setup" "$target/VeloraUpdater.exe" "$target/velora-fleet.exe" "$target/velora-script.exe" "$target/Uninstall.exe"
  echo "installer: the installer, the programs and the uninstaller are $signing"
  [[ -f "$start_menu/VeloraUpdater.lnk" ]] || fail "no Start-menu entry in $start_menu"
  grep -q "^\[$uninstall_key\]" "$WINEPREFIX/user.reg" || fail "no uninstall entry under HKEY_CURRENT_USER"
  grep -q '"UninstallString"=.*Uninstall.exe' "$WINEPREFIX/user.reg" || fail "the uninstall entry names no uninstaller"
  if grep -qi "VeloraUpdater" "$WINEPREFIX/system.reg"; then fail "the installer wrote to the machine's registry"; fi
  # What "Apps & Features" shows.
  local entry
  entry=$(sed -n "/^\[$uninstall_key\]/,/^\[/p" "$WINEPREFIX/user.reg")
  grep -q '^"Publisher"="Velora"' <<< "$entry" || fail "the uninstall entry names no publisher"
  local version
  version=$(sed -n 's/^"DisplayVersion"="\([0-9.]*\)"$/\1/p' <<< "$entry")
  [[ -n "$version" ]] || fail "the uninstall entry has no version"
  grep -q '^"InstallDate"="[0-9]\{8\}"' <<< "$entry" || fail "the uninstall entry has no install date"
  local size
  size=$(sed -n 's/^"EstimatedSize"=dword:\([0-9a-f]*\)/\1/p' <<< "$entry")
  [[ -n "$size" ]] || fail "the uninstall entry has no size"
  # In KiB: at least the program itself.
  (( 16#$size * 1024 >= $(stat -c %s "$target/VeloraUpdater.exe") )) || fail "the uninstall entry's size is too small: $size KiB"
  if [[ -n "$defaults" ]]; then
    cmp -s "$defaults" "$target/VeloraUpdater.cfg" || fail "the installed defaults differ from the distributor's"
  else
    [[ ! -e "$target/VeloraUpdater.cfg" ]] || fail "a defaults file was installed though none was given"
  fi

  # The tool answers, velora-fleet with the version the uninstall entry shows; the program starts
  # and keeps running until it is stopped.
  wine "$target/velora-script.exe" --version > "$scratch/version.txt" 2>&1 || fail "velora-script.exe --version: $(cat "$scratch/version.txt")"
  grep -q "velora-script" "$scratch/version.txt" || fail "velora-script.exe --version said: $(cat "$scratch/version.txt")"
  wine "$target/velora-fleet.exe" --version > "$scratch/version.txt" 2>&1 || fail "velora-fleet.exe --version: $(cat "$scratch/version.txt")"
  grep -qx "velora-fleet $version" < <(tr -d '\r' < "$scratch/version.txt") || fail "velora-fleet.exe --version said: $(cat "$scratch/version.txt")"
  set +e
  WINEQT_QPA_PLATFORM=offscreen timeout -s TERM 20 wine "$target/VeloraUpdater.exe"
  status=$?
  set -e
  [[ $status -eq 124 ]] || fail "the installed program ended by itself (status $status)"
  wineserver -w

  [[ -n "$defaults" ]] || refuse_while_running

  if [[ -n "$defaults" ]]; then
    # Reinstalling keeps the settings the user has.
    printf '[CFG]\r\nIP=127.0.0.2\r\n' > "$target/VeloraUpdater.cfg"
    wine "$setup" /S
    wineserver -w
    grep -q "IP=127.0.0.2" "$target/VeloraUpdater.cfg" || fail "reinstalling replaced the user's settings"
  fi

  wine "$target/Uninstall.exe" /S
  wineserver -w
  # The uninstaller works from a copy of itself in the temporary folder.
  for _ in $(seq 50); do [[ -e "$target" ]] || break; sleep 0.2; done
  [[ ! -e "$target" ]] || fail "uninstalling left $target: $(ls -A "$target")"
  [[ ! -e "$start_menu/VeloraUpdater.lnk" ]] || fail "uninstalling left the Start-menu entry"
  if grep -q "^\[$uninstall_key\]" "$WINEPREFIX/user.reg"; then fail "uninstalling left the uninstall entry"; fi
}

# Wine's prefix says Windows 7 at first: there the installer refuses, as Qt 6 needs Windows 10.
if wine "$installer" /S; then fail "the installer went ahead on Windows 7"; fi
wineserver -w
[[ ! -e "$target" ]] || fail "the refusing installer left $target"
wine winecfg -v win10
wineserver -w

install_use_remove "$installer" "$build_defaults"
echo "installer: the build's installer installed, started and removed"

printf '[CFG]\r\nfirmwares=2.3.0;2.4.0\r\ncloudserver=http://127.0.0.1:8081/update.b64\r\nupdateurl=:8080/update\r\n' > "$scratch/defaults.cfg"
makensis -V2 -DOUTFILE="$scratch/with-defaults.exe" -DDEFAULTS_FILE="$scratch/defaults.cfg" "$build/packaging/VeloraUpdater.nsi"
install_use_remove "$scratch/with-defaults.exe" "$scratch/defaults.cfg"
echo "installer: with a distributor's defaults installed, started, reinstalled and removed"
