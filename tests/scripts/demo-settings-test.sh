#!/usr/bin/env bash
# scripts/demo-settings: writes demo settings once, refreshes the ones it wrote when velora-sim comes
# up on another address, port or script key (keeping what the program stored), leaves a user's file
# alone.
# Usage: demo-settings-test.sh <source dir>
set -euo pipefail
script="${1:?usage: demo-settings-test.sh <source dir>}/scripts/demo-settings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
expect_file() { # <what> <file> <expected bytes, printf format>
  if [[ "$(od -c <"$2")" != "$(printf "$3" | od -c)" ]]; then
    echo "FAIL: $1"; od -c <"$2"; failures=$((failures + 1))
  fi
}
ready() { # <address> <page port> <script port> <script key>
  printf 'address=%s\nfirmware=2.4.0\nupdateurl=:%s/update\ncloudserver=http://127.0.0.1:%s/update.b64\nscriptkey=%s\n' \
    "$@" >"$scratch/ready"
}
key1='gR3XqkN6fVdCxL+0m9YhQ2wE7sT1uJ4aZpB8cK5oDyI='
key2='Hq/7mP0vWcY3sLkE9nJtR2bA6xUfZ1gD4iO8eC5yNwM='

mark='; demo settings of make run, refreshed from velora-sim at every start (delete this line to keep them)'
cfg="$scratch/velora-updater.cfg"

ready 127.0.0.2 8080 8081 "$key1"
"$script" "$cfg" "$scratch/ready" >/dev/null
expect_file "first start writes the demo settings" "$cfg" \
  "$mark\r\n[CFG]\r\nfirmwares=2.3.0;2.3.5;2.4.0\r\ncloudserver=http://127.0.0.1:8081/update.b64\r\nupdateurl=:8080/update\r\nscriptkey=$key1\r\n"

# The program stored serial and address meanwhile; the simulator now serves elsewhere, with a new key.
printf '%s\r\n[CFG]\r\nfirmwares=old\r\ncloudserver=http://127.0.0.1:8081/update.b64\r\nupdateurl=:8080/update\r\nscriptkey=%s\r\nSERIAL=VEL-0001\r\nIP=127.0.0.2\r\n' \
  "$mark" "$key1" >"$cfg"
ready 127.0.0.3 8090 18081 "$key2"
"$script" "$cfg" "$scratch/ready" >/dev/null
expect_file "a later start refreshes only the demo keys" "$cfg" \
  "$mark\r\n[CFG]\r\nfirmwares=2.3.0;2.3.5;2.4.0\r\ncloudserver=http://127.0.0.1:18081/update.b64\r\nupdateurl=:8090/update\r\nscriptkey=$key2\r\nSERIAL=VEL-0001\r\nIP=127.0.0.2\r\n"

# Demo settings written before the simulator signed its script: the key is added once.
printf '%s\r\n[CFG]\r\nfirmwares=old\r\ncloudserver=http://127.0.0.1:8081/update.b64\r\nupdateurl=:8080/update\r\nIP=127.0.0.2\r\n' \
  "$mark" >"$cfg"
"$script" "$cfg" "$scratch/ready" >/dev/null
"$script" "$cfg" "$scratch/ready" >/dev/null
expect_file "older demo settings gain the key" "$cfg" \
  "$mark\r\n[CFG]\r\nscriptkey=$key2\r\nfirmwares=2.3.0;2.3.5;2.4.0\r\ncloudserver=http://127.0.0.1:18081/update.b64\r\nupdateurl=:8090/update\r\nIP=127.0.0.2\r\n"

user='[CFG]\r\nfirmwares=1.0\r\ncloudserver=https://updates.velora.invalid/u.b64\r\nupdateurl=/update\r\n'
printf "$user" >"$cfg"
"$script" "$cfg" "$scratch/ready" >/dev/null
expect_file "a user's own file stays as it is" "$cfg" "$user"

[[ $failures -eq 0 ]] && echo "demo settings: all cases pass"
exit $((failures > 0))
