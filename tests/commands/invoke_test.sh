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

empty_stats='{"total_records":0,"pass_rate":0.0,"passed_tests":0,"failed_tests":0,"unique_companies":0,"unique_respirators":0,"date_range":null,"top_companies":[],"top_respirators":[]}'
expect 0 "$empty_stats" get_statistics '{}'
expect 0 "$empty_stats" get_statistics
expect 0 "$empty_stats" --server http://127.0.0.1:9 get_statistics '{}'
expect 0 '0' get_record_count
expect 1 '"Record not found: Record 7 not found"' get_record '{"id":7}'
expect 1 '"invalid args `pageSize` for command `get_records`: command get_records missing required key pageSize"' \
  get_records '{"page":1}'
expect 0 'null' save_setting '{"key":"theme","value":"dark"}'
expect 0 '"dark"' get_setting '{"key":"theme"}'
expect 2 '' Get_records '{}'
expect 2 '' get_statistics '{not json'
expect 2 '' --server ftp://example.com get_statistics
expect 2 '' get_statistics '{}' extra
expect 2 ''

if [ ! -f "$data/Sealbook/sealbook_database.sqlite" ]; then
  echo "FAIL: no database under XDG_DATA_HOME"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ]
