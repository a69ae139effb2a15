#!/bin/sh
# A generated PortaCount export goes through sealbook-invoke into an empty store and back out
# with export_records_csv; the written CSV must equal the one the fixture expects, field for
# field, and importing the same file again must leave the export unchanged.
# Usage: csv_roundtrip_test.sh <sealbook-invoke> <exporter-csv-fixture>
set -u
invoke="$1"
fixture="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
rows=60

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# answer <want stdout> <command> <json-args>: runs against the data folder in $work/data.
answer() {
  want="$1"; shift
  out="$(XDG_DATA_HOME="$work/data" "$invoke" "$@" 2>"$work/stderr")"
  status=$?
  if [ "$status" != 0 ] || [ "$out" != "$want" ]; then
    fail "$1: status $status, output [$out] (want [$want]), stderr [$(cat "$work/stderr")]"
  fi
}

"$fixture" "$rows" "$work/portacount.csv" "$work/expected.csv" || fail "fixture generator"

answer "{\"success\":true,\"message\":\"Successfully imported $rows records\",\"total_rows\":$rows,\"imported\":$rows,\"duplicates\":0,\"errors\":0,\"error_details\":[]}" \
  import_csv "{\"path\":\"$work/portacount.csv\"}"
answer "$rows" export_records_csv "{\"path\":\"$work/first.csv\"}"
cmp "$work/expected.csv" "$work/first.csv" || fail "the export differs from the generated records"

answer "{\"success\":true,\"message\":\"Imported 0 records, $rows duplicates skipped\",\"total_rows\":$rows,\"imported\":0,\"duplicates\":$rows,\"errors\":0,\"error_details\":[]}" \
  import_csv "{\"path\":\"$work/portacount.csv\"}"
answer "$rows" export_records_csv "{\"recordIds\":null,\"path\":\"$work/second.csv\"}"
cmp "$work/first.csv" "$work/second.csv" || fail "the second export differs from the first"

[ "$failures" = 0 ]
