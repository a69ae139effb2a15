#!/bin/sh
# Drives sealbook-invoke from outside against a fresh data folder and checks its answers and
# exit statuses. Usage: invoke_test.sh <path to sealbook-invoke>
set -u
invoke="$1"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
failures=0

# expect <status> <stdout> <command> [<json-args>]
expect() {
  want_status="$1"; want_out="$2"; shift 2
  out="$(XDG_DATA_HOME="$data" "$invoke" "$@" 2>/dev/null)"
  status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL: $*: status $status (want $want_status), output [$out] (want [$want_out])"
    failures=$((failures + 1))
  fi
}

expect 1 '"sync_now is not available in this build"' sync_now '{}'
expect 2 '' Get_records '{}'
expect 2 '' get_statistics '{not json'
expect 2 '' get_statistics '{}' extra
expect 2 ''

if [ ! -f "$data/Sealbook/sealbook_database.sqlite" ]; then
  echo "FAIL: no database under XDG_DATA_HOME"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ]
