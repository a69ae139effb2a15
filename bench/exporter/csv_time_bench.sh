#!/bin/sh
# Wall time and peak memory of whole sealbook-invoke runs, against sqlite3's own CSV import:
#   (a) import_csv of a 10,000-row PortaCount file into an empty store
#   (b) export_records_csv and (c) export_records_xlsx of 100,000 stored records
#   (d) reference: sqlite3 <db> ".import --csv" of the same 10,000 rows into a fresh table
# Needs /usr/bin/time (Debian package time) and the sqlite3 command-line shell (package sqlite3).
# `make bench` runs it through build/bench/exporter/bench_exporter_csv_time; by hand:
#   sh bench/exporter/csv_time_bench.sh build/tests/tools/sealbook-invoke \
#      build/tests/exporter/exporter-csv-fixture
# Each step runs REPEAT times (default 3); the table shows the fastest run and the largest
# peak resident set size seen.
set -eu
invoke="$1"
fixture="$2"
repeat="${REPEAT:-3}"
for tool in /usr/bin/time sqlite3; do
  command -v "$tool" >/dev/null || { echo "csv_time_bench: $tool is missing (apt-get install time sqlite3)"; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run_timed <command...>: appends "seconds kilobytes" of one run to $work/runs.
run_timed() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "csv_time_bench: failed: $*"; cat "$work/out.txt" "$work/err.txt"; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i] }
              /Maximum resident set size/ { kb = $2 }
              END { print s, kb }' "$work/time.txt" >>"$work/runs"
}

# summary <label>: the fastest time and the largest peak of the runs since the last summary.
summary() {
  awk -v label="$1" 'NR == 1 || $1 < t { t = $1 } $2 > m { m = $2 }
                     END { printf "%-36s %8.3f %9.1f\n", label, t, m / 1024 }' "$work/runs" | tee -a "$work/table"
  rm -f "$work/runs"
}

"$fixture" 10000 "$work/rows10k.csv"
"$fixture" 100000 "$work/rows100k.csv"
printf '%-36s %8s %9s\n' "step" "time s" "peak MB"

for i in $(seq "$repeat"); do
  rm -rf "$work/data10k"
  XDG_DATA_HOME="$work/data10k" run_timed "$invoke" import_csv "{\"path\":\"$work/rows10k.csv\"}"
  grep -q '"imported":10000' "$work/out.txt" || { echo "csv_time_bench: import failed"; cat "$work/out.txt"; exit 1; }
done
summary "import_csv 10,000 rows"

for i in $(seq "$repeat"); do
  rm -f "$work/sqlite.db"
  run_timed sqlite3 "$work/sqlite.db" ".import --csv $work/rows10k.csv fit_tests"
done
summary "sqlite3 .import 10,000 rows"

XDG_DATA_HOME="$work/data100k" run_timed "$invoke" import_csv "{\"path\":\"$work/rows100k.csv\"}"
grep -q '"imported":100000' "$work/out.txt" || { echo "csv_time_bench: import failed"; cat "$work/out.txt"; exit 1; }
summary "(fill) import_csv 100,000 rows"

for format in csv xlsx; do
  for i in $(seq "$repeat"); do
    XDG_DATA_HOME="$work/data100k" run_timed "$invoke" "export_records_$format" "{\"path\":\"$work/out.$format\"}"
    grep -qx 100000 "$work/out.txt" || { echo "csv_time_bench: export failed"; cat "$work/out.txt"; exit 1; }
  done
  summary "export_records_$format 100,000 records"
done

awk 'NR == 1 { t = $(NF - 1); m = $NF } NR == 2 { printf "import_csv / sqlite3 .import: time %.2fx, peak memory %.2fx\n", t / $(NF - 1), m / $NF }' "$work/table"
