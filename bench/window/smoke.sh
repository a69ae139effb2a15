#!/usr/bin/env bash
# The window bench runs end to end (CTest, no time is checked): one start, one Database, one
# cloud backup scenario and one close in each moment on a small store, in its own Xvfb, without
# Chromium.
#   smoke.sh <bench_window>
set -uo pipefail
out=$(env -u DISPLAY "$1" --records 25 --runs 1 --only start,database,cloudBackup,close --no-chromium 2>&1)
status=$?
echo "$out"
[ $status -eq 0 ] || { echo "FAIL: bench_window exited $status"; exit 1; }
for row in "start → sidebar in a frame" "bare WebKitGTK window" "Database: click → first of 25 rows painted" \
           "click → all 25 rows in place" "Backup Now of 25 records: click → banner" \
           "merge restore of 25 duplicates: click → \"Restore Complete!\"" "download_backup + restore_backup alone" \
           "close on the first page, untouched: request → window gone" "close during a page OCR: request → window gone" \
           "close during a CSV import: request → window gone" "close during a CSV export: request → window gone" \
           "close during a sync: request → window gone" "close during a merge restore: request → window gone"; do
  grep -qF "$row" <<<"$out" || { echo "FAIL: no row \"$row\""; exit 1; }
done
echo "ok"
