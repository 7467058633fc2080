#!/usr/bin/env bash
# The bash completion of velora-fleet and velora-script (packaging/bash-completion/), driven as bash
# drives it: COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT for a table of command lines, in a
# folder of awkward file names. Once on plain bash, once more with bash-completion's helpers when
# that package is installed. Then the options and commands each program's --help lists against
# those its completion offers, both ways, so that neither falls behind the other.
# Usage: completion-test.sh <source dir> <velora-fleet executable> <velora-script executable>
set -euo pipefail

source_dir=${1:?usage: completion-test.sh <source dir> <velora-fleet> <velora-script>}
fleet_exe=$(realpath -e "${2:?}")
script_exe=$(realpath -e "${3:?}")
completions="$source_dir/packaging/bash-completion"
helpers=/usr/share/bash-completion/bash_completion

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Spaces, a quote, glob characters (a.json is what "[ab]*.json" would expand to), leading dashes,
# an extension in capitals, and a folder without the files an option prefers.
files="$scratch/files"
mkdir -p "$files/sub dir" "$files/plain/inner"
(cd "$files" && touch -- 'my devices.txt' -dashed.txt "it's here.json" '[ab]*.json' a.json UPPER.JSON run.xml \
  x.b64 y.B64 x.b64.sig k.key k.pub plain/notes.txt 'plain/-x y.log')

# Completes LINE as bash would after the cursor was put at its end: the words split at blanks and
# at "=" (both in COMP_WORDBREAKS). Prints the completions and, when the completion asked readline
# to treat them as file names (to quote them and mark folders), "<filenames>"; sorted.
complete_line() {
  local line=$1 word piece
  local -a typed pieces=()
  read -ra typed <<<"$line"
  if [[ $line == *' ' ]]; then typed+=(''); fi
  for word in "${typed[@]}"; do
    piece=$word
    while [[ $piece == *=* ]]; do
      if [[ -n ${piece%%=*} ]]; then pieces+=("${piece%%=*}"); fi
      pieces+=('=')
      piece=${piece#*=}
    done
    if [[ -n $piece || -z $word ]]; then pieces+=("$piece"); fi
  done
  (
    set +euo pipefail
    filenames=false
    # shellcheck disable=SC2317 # called by the completion functions
    compopt() { [[ " $* " == *' -o filenames '* ]] && filenames=true; }
    COMP_WORDS=("${pieces[@]}") COMP_CWORD=$((${#pieces[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
    COMP_TYPE=9 COMP_KEY=9 COMPREPLY=()
    # The function each script registers for its command (checked in run_table).
    "_${pieces[0]//-/_}" "${pieces[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}"; fi
    if [[ $filenames == true ]]; then echo '<filenames>'; fi
  ) | LC_ALL=C sort
}

failures=0
lines() { if [[ -n $1 ]]; then printf '%s\n' "$1"; fi; }
# A row of the table: <kind> <line> <expected completion>...; kind "words" (options, commands: not
# file names), "files" (file names, which readline is to quote) or "none".
check() {
  local kind=$1 line=$2 expected actual
  shift 2
  expected=$(
    if (($#)); then printf '%s\n' "$@"; fi
    if [[ $kind == files ]]; then echo '<filenames>'; fi
  )
  expected=$(LC_ALL=C sort <<<"$expected")
  actual=$(complete_line "$line")
  if [[ "$actual" != "$expected" ]]; then
    echo "FAIL ($mode): completing ${line@Q}"
    LC_ALL=C comm -23 <(lines "$expected") <(lines "$actual") | sed 's/^/    missing: /'
    LC_ALL=C comm -13 <(lines "$expected") <(lines "$actual") | sed 's/^/    unexpected: /'
    failures=$((failures + 1))
  fi
}
offers_words() { check words "$@"; }
offers_files() { check files "$@"; }
offers_nothing() { check none "$@"; }

run_table() {
  [[ $(complete -p velora-fleet) == 'complete -F _velora_fleet velora-fleet' ]] ||
    { echo "FAIL ($mode): velora-fleet is registered as: $(complete -p velora-fleet)"; failures=$((failures + 1)); }
  [[ $(complete -p velora-script) == 'complete -F _velora_script velora-script' ]] ||
    { echo "FAIL ($mode): velora-script is registered as: $(complete -p velora-script)"; failures=$((failures + 1)); }

  local all_files=(-dashed.txt "it's here.json" '[ab]*.json' a.json UPPER.JSON run.xml 'my devices.txt' x.b64 y.B64
    x.b64.sig k.key k.pub plain 'sub dir')
  local folders=(plain 'sub dir')
  local json=("it's here.json" '[ab]*.json' a.json UPPER.JSON "${folders[@]}")

  # velora-fleet
  offers_words 'velora-fleet ' --devices -j --jobs --settings --firmwares --cloudserver --updateurl --scriptkey --dry-run --open \
    --report --retries --retry-pause --rerun --exclude --require-page --junit -h --help --version
  offers_words 'velora-fleet --re' --report --rerun --retries --retry-pause --require-page
  offers_words 'velora-fleet --jobs 4 --op' --open
  offers_words 'velora-fleet --devices list.txt --dry' --dry-run
  # "--devices" is the value of --exclude here, so no file name follows it.
  offers_words 'velora-fleet --exclude --devices --dry' --dry-run
  offers_files 'velora-fleet --devices ' "${all_files[@]}"
  offers_files 'velora-fleet --devices -' -dashed.txt
  offers_files 'velora-fleet --settings my' 'my devices.txt'
  offers_files 'velora-fleet --report ' "${json[@]}"
  offers_files 'velora-fleet --report=' "${json[@]}"
  offers_files 'velora-fleet --rerun [' '[ab]*.json'
  offers_files 'velora-fleet --rerun=it' "it's here.json"
  # No report in there: every file is offered.
  offers_files 'velora-fleet --rerun plain/' plain/inner plain/notes.txt 'plain/-x y.log'
  offers_files 'velora-fleet --junit ' run.xml "${folders[@]}"
  local option
  for option in --jobs -j --retries --retry-pause --exclude --firmwares --cloudserver --updateurl --scriptkey; do
    offers_nothing "velora-fleet $option "
  done
  offers_nothing 'velora-fleet --jobs='
  offers_nothing 'velora-fleet --dry-run='
  offers_nothing 'velora-fleet 192.168.'
  offers_nothing 'velora-fleet -- '
  offers_nothing 'velora-fleet -- --re'

  # velora-script
  offers_words 'velora-script ' encode check keygen sign verify help
  offers_words 'velora-script -' -h --help --version
  offers_words 'velora-script help ' encode check keygen sign verify
  offers_words 'velora-script sign --' --key --output --progress --help
  offers_words 'velora-script check --' --strict --max-line --quiet --progress --help
  # Every argument given: the options are what is left.
  offers_words 'velora-script sign x.b64 ' -k --key -o --output --progress -h --help
  offers_files 'velora-script check ' x.b64 y.B64 "${folders[@]}"
  offers_files 'velora-script encode ' "${all_files[@]}"
  offers_files 'velora-script verify x.b64 ' k.pub "${folders[@]}"
  offers_files 'velora-script verify --progress x.b64 ' k.pub "${folders[@]}"
  offers_files 'velora-script sign --key k.key ' x.b64 y.B64 "${folders[@]}"
  offers_files 'velora-script sign x.b64 --key ' k.key "${folders[@]}"
  offers_files 'velora-script sign x.b64 -k ' k.key "${folders[@]}"
  offers_files 'velora-script sign x.b64 --key=' k.key "${folders[@]}"
  offers_files 'velora-script sign x.b64 -o ' "${all_files[@]}"
  offers_files 'velora-script keygen --output my' 'my devices.txt'
  offers_files 'velora-script verify x.b64 k.pub --sig ' x.b64.sig "${folders[@]}"
  offers_files 'velora-script check -- -' -dashed.txt
  offers_nothing 'velora-script check --max-line '
  offers_nothing 'velora-script check x.b64 --strict x'
  offers_nothing 'velora-script --version '
  offers_nothing 'velora-script help check '
  offers_nothing 'velora-script frobnicate '
}

# The options a --help text lists in its table ("  -j, --jobs N  ..." or "      --open  ..."),
# one a line, with " VALUE" after those that take one (a placeholder in capitals follows them).
help_options() {
  awk 'match($0, /^ +-/) && RLENGTH <= 7 {
         for (n = 1; n <= NF && $n ~ /^-/; n++) {}
         value = (n <= NF && $n ~ /^[A-Z]/) ? " VALUE" : ""
         for (i = 1; i < n; i++) { sub(/,$/, "", $i); print $i value }
       }' | LC_ALL=C sort -u
}
help_commands() {
  awk '/^Commands:/ { on = 1; next } on && /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }' | LC_ALL=C sort -u
}
# <what> <listed by --help> <offered by the completion>
compare() {
  local what=$1 listed=$2 offered=$3 missing extra
  missing=$(LC_ALL=C comm -23 <(lines "$listed") <(lines "$offered") | paste -sd " " -)
  extra=$(LC_ALL=C comm -13 <(lines "$listed") <(lines "$offered") | paste -sd " " -)
  if [[ -n $missing ]]; then
    echo "FAIL: $what: --help lists, the completion does not offer: $missing"
    failures=$((failures + 1))
  fi
  if [[ -n $extra ]]; then
    echo "FAIL: $what: the completion offers, --help does not list: $extra"
    failures=$((failures + 1))
  fi
}
# <command line so far> <help_options' lines>: the word after an option that takes a value is
# that value (no option offered there), the word after a flag is whatever comes next: with every
# argument given, the options again.
compare_values() {
  local before=$1 name value offered
  while read -r name value; do
    offered=$(complete_line "$before $name ")
    if [[ -n $value ]] && grep -qx -e --help <<<"$offered"; then
      echo "FAIL: $before $name: --help gives it a value, the completion offers options after it"
      failures=$((failures + 1))
    elif [[ -z $value ]] && ! grep -qx -e --help <<<"$offered"; then
      echo "FAIL: $before $name: --help gives it no value, the completion offers no option after it"
      failures=$((failures + 1))
    fi
  done < <(lines "$2")
}
compare_with_help() {
  local listed command usage arguments
  listed=$("$fleet_exe" --help | help_options)
  [[ -n $listed ]] || { echo "FAIL: no options read from velora-fleet --help"; failures=$((failures + 1)); }
  compare "velora-fleet" "$(cut -d' ' -f1 <<<"$listed")" "$(complete_line 'velora-fleet -')"
  compare_values velora-fleet "$listed"

  listed=$("$script_exe" --help | help_options)
  compare "velora-script" "$(cut -d' ' -f1 <<<"$listed")" "$(complete_line 'velora-script -')"
  local -a commands
  mapfile -t commands < <("$script_exe" --help | help_commands)
  [[ ${#commands[@]} -gt 1 ]] || { echo "FAIL: no commands read from velora-script --help"; failures=$((failures + 1)); }
  compare "velora-script's commands" "$(printf '%s\n' "${commands[@]}")" "$(complete_line 'velora-script ')"
  for command in "${commands[@]}"; do
    [[ $command == help ]] && continue # it takes a command name, no option
    listed=$("$script_exe" "$command" --help | help_options)
    compare "velora-script $command" "$(cut -d' ' -f1 <<<"$listed")" "$(complete_line "velora-script $command -")"
    # Its usage line's arguments before the first option ("sign FILE.b64 --key ..."), each as "x".
    usage=$("$script_exe" "$command" --help | sed -n "1s/^Usage: velora-script $command//p")
    arguments=$(awk '{ for (i = 1; i <= NF && $i !~ /^[-[]/; i++) printf " x" }' <<<"$usage")
    compare_values "velora-script $command$arguments" "$listed"
  done
}

# Each mode in a shell of its own, so that bash-completion's functions stay out of the plain one;
# file names are completed in the folder of awkward ones.
cd "$files"
status=0
(
  mode=plain
  source "$completions/velora-fleet"
  source "$completions/velora-script"
  run_table
  compare_with_help
  echo "plain bash: $failures failure(s)"
  exit $((failures > 0))
) || status=1
if [[ -f $helpers ]]; then
  (
    mode=bash-completion
    # Not the user's own completions: only the package's helpers.
    export BASH_COMPLETION_USER_FILE=/dev/null
    set +u
    # shellcheck source=/dev/null
    source "$helpers"
    set -u
    source "$completions/velora-fleet"
    source "$completions/velora-script"
    declare -F _init_completion >/dev/null || { echo "FAIL: $helpers defines no _init_completion"; exit 1; }
    run_table
    echo "with bash-completion's helpers: $failures failure(s)"
    exit $((failures > 0))
  ) || status=1
else
  echo "note: bash-completion is not installed; only plain bash was checked"
fi
exit $status
