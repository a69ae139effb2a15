#!/bin/sh
# Wall time and peak memory of whole sealbook-invoke runs, against sqlite3's own CSV import:
#   (a) import_csv of a 10,000-row PortaCount file into an empty store
#   (b) export_records_csv and (c) export_records_xlsx of 100,000 stored records
#   (d) reference: sqlite3 <db> ".import --csv" of the same 10,000 rows into a fresh table
# and, on a store of 100,000 records spread over three years as bench/ui fills it (given the
# fixture tool, the third argument):
#   (e) get_analytics without and with a 30-day window, (f) get_all_records (the newest 10,000),
#   (g) export_records_pdf_batch of PDF_RECORDS records (default 100,000: it takes minutes;
#       0 leaves it out)
# Needs /usr/bin/time (Debian package time) and the sqlite3 command-line shell (package sqlite3).
# `make bench` runs it through build/bench/exporter/bench_exporter_csv_time; by hand:
#   sh bench/exporter/csv_time_bench.sh build/tests/tools/sealbook-invoke \
#      build/tests/exporter/exporter-csv-fixture build/tests/tools/sealbook-fixtures
# Each step runs REPEAT times (default 5, the PDF batch once); the table shows the median time
# with the fastest and slowest run, and the median peak resident set size.
set -eu
invoke="$1"
fixture="$2"
spread_tool="${3:-}"
repeat="${REPEAT:-5}"
pdf_records="${PDF_RECORDS:-100000}"
for tool in /usr/bin/time sqlite3; do
  command -v "$tool" >/dev/null || { echo "csv_time_bench: $tool is missing (apt-get install time sqlite3)"; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run_timed <command...>: appends "seconds kilobytes" of one run to $work/runs.
run_timed() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "csv_time_bench: failed: $*"; head -c 2000 "$work/out.txt"; cat "$work/err.txt"; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i] }
              /Maximum resident set size/ { kb = $2 }
              END { print s, kb }' "$work/time.txt" >>"$work/runs"
}

# summary <label>: the median, fastest and slowest time and the median peak of the runs since
# the last summary.
summary() {
  tm="$(cut -d' ' -f1 "$work/runs" | sort -n | awk '{ v[NR] = $1 } END { print v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }')"
  mm="$(cut -d' ' -f2 "$work/runs" | sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
  echo "$tm $mm" | awk -v label="$1" '{ printf "%-40s %8.3f %8.3f-%-8.3f %9.1f\n", label, $2, $1, $3, $4 / 1024 }' | tee -a "$work/table"
  rm -f "$work/runs"
}

# timed <label> <runs> <check> <command...>: runs the command, checks its output with the
# extended regular expression `check`, and prints the summary.
timed() {
  label="$1" runs="$2" check="$3"
  shift 3
  for i in $(seq "$runs"); do
    run_timed "$@"
    grep -Eq "$check" "$work/out.txt" || { echo "csv_time_bench: unexpected answer: $*"; head -c 2000 "$work/out.txt"; exit 1; }
  done
  summary "$label"
}

"$fixture" 10000 "$work/rows10k.csv"
"$fixture" 100000 "$work/rows100k.csv"
printf '%-40s %8s %17s %9s\n' "step" "median s" "min-max s" "peak MiB"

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
  XDG_DATA_HOME="$work/data100k" timed "export_records_$format 100,000 records" "$repeat" '^100000$' \
    "$invoke" "export_records_$format" "{\"path\":\"$work/out.$format\"}"
done

awk 'NR == 1 { t = $(NF - 2); m = $NF } NR == 2 { printf "import_csv / sqlite3 .import: time %.2fx, peak memory %.2fx\n", t / $(NF - 2), m / $NF }' "$work/table"

[ -n "$spread_tool" ] || exit 0
spread="$("$spread_tool" --records 100000 --spread --today 2026-01-15 "$work" | tr -d '"')"
export XDG_DATA_HOME="$work/spread"
run_timed "$invoke" import_csv "{\"path\":\"$spread\"}"
grep -q '"imported":100000' "$work/out.txt" || { echo "csv_time_bench: import failed"; cat "$work/out.txt"; exit 1; }
summary "(fill) import_csv 100,000 spread rows"
timed "get_analytics 100,000 records" "$repeat" '^\{"tests_by_month"' "$invoke" get_analytics '{}'
timed "get_analytics, last 30 days" "$repeat" '^\{"tests_by_month"' "$invoke" get_analytics '{"days":30}'
timed "get_all_records (newest 10,000)" "$repeat" '^\[\{"id":' "$invoke" get_all_records
if [ "$pdf_records" -gt 0 ]; then
  mkdir -p "$work/pdfs"
  awk -v n="$pdf_records" 'BEGIN { printf "{\"directory\":\"'"$work"'/pdfs\",\"recordIds\":["; for (i = 1; i <= n; ++i) printf "%s%d", (i > 1 ? "," : ""), i; print "]}" }' >"$work/pdf-args.json"
  timed "export_records_pdf_batch $pdf_records records" 1 "^$pdf_records\$" \
    sh -c "exec \"\$0\" export_records_pdf_batch - <\"\$1\"" "$invoke" "$work/pdf-args.json"
fi
