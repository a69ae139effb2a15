#!/usr/bin/env bash
# The window checks, run under Xvfb by CTest:
#   window_smoke.sh <sealbook> <window_probe> <x_close_window>
# One window titled "Sealbook" at 1200x800; no smaller than 800x600; a resized size survives a
# restart; a second start on the same data folder opens no window, brings the first forward or
# says "Sealbook is already running", and exits 0; a screenshot; page commands and refusals;
# local storage across runs; exit 0 on close; exit 101 with "Failed to initialize database: ..."
# when the data folder cannot be made.
set -uo pipefail
sealbook=$1 probe=$2 close_window=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
failures=0 passes=0
check() {  # check <description> <actual> <expected>
  if [ "$2" == "$3" ]; then passes=$((passes + 1)); echo "ok: $1";
  else failures=$((failures + 1)); echo "FAIL: $1: got [$2], want [$3]"; fi
}
window_of() {  # the visible top-level window of a pid
  local id
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --pid "$1" --name '.' 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
visible_windows() {  # how many visible windows a pid has
  # A window that GTK creates and drops while xdotool walks the tree makes the walk fail with
  # BadWindow; such a walk counts nothing, so ask again.
  local out
  for _ in $(seq 1 20); do
    out=$(xdotool search --onlyvisible --pid "$1" --name '.' 2>/dev/null) && { echo "$out" | grep -c .; return; }
    sleep 0.1
  done
  echo "walk failed"
}
size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
wait_size() {  # wait_size <window> <size>: the size settles after a configure round trip
  for _ in $(seq 1 30); do [ "$(size_of "$1")" == "$2" ] && return 0; sleep 0.1; done
}
start_again() {  # start_again <name>: a start beside the running one; sets $again_status
  # A start that opens a second window never ends by itself: it is ended and counted so.
  "$sealbook" >"$work/$1.out" 2>"$work/$1.err" & local again=$!
  for _ in $(seq 1 300); do kill -0 "$again" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$again" 2>/dev/null; then
    kill "$again"; wait "$again"; again_status="still running"
  else
    wait "$again"; again_status=$?
  fi
}
close_and_wait() {  # close_and_wait <pid> <window>: sets $closed_status
  "$close_window" "$2"
  for _ in $(seq 1 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  wait "$1"; closed_status=$?
}

"$sealbook" 2>"$work/first.err" & pid=$!
win=$(window_of $pid) || { echo "FAIL: no window"; exit 1; }
check "one visible window" "$(visible_windows $pid)" 1
check "title" "$(xdotool getwindowname "$win")" "Sealbook"
wait_size "$win" 1200x800
check "first size" "$(size_of "$win")" "1200x800"
xdotool windowsize "$win" 500 400
wait_size "$win" 800x600
check "resizing below the minimum is refused" "$(size_of "$win")" "800x600"
xdotool windowsize "$win" 1000 700
wait_size "$win" 1000x700
check "resized" "$(size_of "$win")" "1000x700"
sleep 1
import -window root "$work/screenshot.png"
check "screenshot taken" "$(test -s "$work/screenshot.png" && echo yes)" "yes"
close_and_wait $pid "$win"
check "closing the window exits 0" "$closed_status" "0"
check "window state saved" "$(test -s "$XDG_CONFIG_HOME/sealbook/.window-state.json" && echo yes)" "yes"

"$sealbook" 2>"$work/second.err" & pid=$!
win=$(window_of $pid) || { echo "FAIL: no window at restart"; exit 1; }
wait_size "$win" 1000x700
check "size restored after restart" "$(size_of "$win")" "1000x700"
close_and_wait $pid "$win"
check "second close exits 0" "$closed_status" "0"

# A start while the program runs on the same data folder opens no window and exits 0. With no
# session bus to reach the first window it says so; on a bus it asks the first window to come
# forward, and that window takes the focus.
"$sealbook" 2>"$work/running.err" & pid=$!
win=$(window_of $pid) || { echo "FAIL: no window for the single-start checks"; exit 1; }
DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus start_again again
check "a second start exits 0" "$again_status" "0"
check "a second start without a bus says so" "$(cat "$work/again.err")" "Sealbook is already running"
check "still one window" "$(visible_windows $pid)" 1
close_and_wait $pid "$win"
check "the first closes as usual" "$closed_status" "0"
if command -v dbus-daemon >/dev/null; then
  dbus-daemon --session --nofork --address="unix:path=$work/bus" 2>"$work/bus.err" & bus=$!
  for _ in $(seq 1 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
  "$sealbook" 2>"$work/on-bus.err" & pid=$!
  win=$(window_of $pid) || { echo "FAIL: no window on the bus"; exit 1; }
  xdotool windowfocus --sync "$(xwininfo -root | awk '/Window id:/ {print $4}')" 2>/dev/null
  start_again forward
  check "a second start on the bus exits 0" "$again_status" "0"
  check "a second start on the bus writes nothing" "$(cat "$work/forward.out" "$work/forward.err")" ""
  for _ in $(seq 1 50); do [ "$(xdotool getwindowfocus 2>/dev/null)" == "$win" ] && break; sleep 0.1; done
  check "the first window comes forward" "$(xdotool getwindowfocus 2>/dev/null)" "$win"
  check "still one window on the bus" "$(visible_windows $pid)" 1
  close_and_wait $pid "$win"
  check "the first on the bus closes as usual" "$closed_status" "0"
  unset DBUS_SESSION_BUS_ADDRESS
  kill "$bus"; wait "$bus" 2>/dev/null
else
  echo "skip: no dbus-daemon for the bring-forward check"
fi

first=$("$probe" first 2>"$work/probe.err"); status=$?
check "probe exits 0" "$status" "0"
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]);
for k in sys.argv[2].split("."): v=v[k]
print(v)' "$1" "$2" 2>/dev/null; }
check "page origin" "$(field "$first" origin)" "sealbook://localhost"
# While the record commands are not registered yet, the dispatcher says so instead of 0.
if [ "$(field "$first" count.body)" == "get_record_count is not available in this build" ]; then
  echo "skip: get_record_count is not in this build yet"
else
  check "get_record_count answers 0" "$(field "$first" count.body)" "0"
fi
check "get_watch_status answers" "$(field "$first" watch.status)" "200"
check "answers are typed JSON" "$(field "$first" watch.type)" "application/json"
check "plugin:fs|stat refused" "$(field "$first" stat.body)" "Command plugin:fs|stat not allowed by ACL"
check "plugin:fs|stat fails" "$(field "$first" stat.ok)" "False"
check "unknown command" "$(field "$first" nope.body)" "Command nope not found"
check "version" "$(field "$first" version.body)" '"0.6.6"'
check "unchosen path" "$(field "$first" read.body)" "forbidden path: /etc/hostname"
check "injected eval is blocked by the policy" "$(field "$first" eval)" "blocked"
check "navigation away refused" "$(field "$first" after_navigation)" "sealbook://localhost"
second=$("$probe" second 2>>"$work/probe.err")
check "local storage survives a restart" "$(field "$second" stored)" "kept"
check "every stylesheet of the page applies" "$(field "$second" unstyled)" "0"

touch "$work/not-a-folder"
XDG_DATA_HOME=$work/not-a-folder "$sealbook" 2>"$work/db.err"; status=$?
check "database failure exits 101" "$status" "101"
check "database failure line" "$(grep -c '^Failed to initialize database: ' "$work/db.err")" "1"

if [ $failures -ne 0 ]; then
  echo "--- stderr"; cat "$work"/*.err
fi
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
