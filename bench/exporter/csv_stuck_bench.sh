#!/bin/sh
# How soon import_csv answers when the store takes no writes, with the store's real busy time:
#   (a) 10 rows while another process holds BEGIN IMMEDIATE on the store file throughout
#       (BEGIN EXCLUSIVE would keep sealbook-invoke from opening the store at all: bench_exporter
#       times that lock on a store already open)
#   (b) 20,000 rows into a store file that may only grow by what 10,000 rows need (ulimit -f,
#       SIGXFSZ ignored, so writes fail with EFBIG); the time after the failure is shown as the
#       run's time less that of the same 10,000 rows stored without a limit.
# Needs the sqlite3 command-line shell (package sqlite3) to hold the lock.
# `make bench` runs it through build/bench/exporter/bench_exporter_csv_stuck; by hand:
#   sh bench/exporter/csv_stuck_bench.sh build/tests/tools/sealbook-invoke \
#      build/tests/exporter/exporter-csv-fixture
set -eu
invoke="$1"
fixture="$2"
command -v sqlite3 >/dev/null || { echo "csv_stuck_bench: sqlite3 is missing (apt-get install sqlite3)"; exit 1; }
work="$(mktemp -d)"
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
counts() { sed -n 's/.*"imported":\([0-9]*\),"duplicates":\([0-9]*\),"errors":\([0-9]*\).*/imported \1, duplicates \2, errors \3/p' "$1"; }

# import <data folder> <csv>: one sealbook-invoke run; its answer goes to $work/out.txt.
import() {
  XDG_DATA_HOME="$1" "$invoke" import_csv "{\"path\":\"$2\"}" >"$work/out.txt" 2>"$work/err.txt" || true
}

"$fixture" 0 "$work/empty.csv"
"$fixture" 10 "$work/rows10.csv"
"$fixture" 10000 "$work/rows10k.csv"
"$fixture" 20000 "$work/rows20k.csv"

for mode in IMMEDIATE; do
  data="$work/lock-$mode"
  import "$data" "$work/empty.csv"  # creates the store
  rm -f "$work/hold" "$work/held"
  mkfifo "$work/hold"
  sqlite3 "$data/Sealbook/sealbook_database.sqlite" <"$work/hold" >/dev/null 2>&1 &
  holder=$!
  exec 3>"$work/hold"
  printf 'BEGIN %s;\nINSERT INTO settings (key, value) VALUES (%s, %s);\n.system touch %s\n' \
    "$mode" "'k'" "'v'" "$work/held" >&3
  while [ ! -e "$work/held" ]; do sleep 0.05; done
  start="$(now)"
  import "$data" "$work/rows10.csv"
  end="$(now)"
  printf 'ROLLBACK;\n.quit\n' >&3
  exec 3>&-
  wait "$holder" || true
  holder=""
  printf '%-52s %7s s  (%s)\n' "10 rows, another process holds BEGIN $mode" "$(seconds "$start" "$end")" "$(counts "$work/out.txt")"
done

import "$work/unlimited" "$work/empty.csv"
start="$(now)"
import "$work/unlimited" "$work/rows10k.csv"
end="$(now)"
good="$(seconds "$start" "$end")"
printf '%-52s %7s s  (%s)\n' "10,000 rows, no limit" "$good" "$(counts "$work/out.txt")"

import "$work/limited" "$work/empty.csv"
blocks=$(( $(stat -c %s "$work/unlimited/Sealbook/sealbook_database.sqlite") / 512 ))
start="$(now)"
( trap '' XFSZ; ulimit -f "$blocks"; import "$work/limited" "$work/rows20k.csv" )
end="$(now)"
total="$(seconds "$start" "$end")"
printf '%-52s %7s s  (%s)\n' "20,000 rows, the file full after about 10,000" "$total" "$(counts "$work/out.txt")"
printf '%-52s %7s s\n' "  of which after the failure (less the 10,000 rows)" "$(awk -v t="$total" -v g="$good" 'BEGIN { printf "%.2f", t - g }')"
