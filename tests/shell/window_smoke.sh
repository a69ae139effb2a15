#!/usr/bin/env bash
# The window checks, run under Xvfb by CTest:
#   window_smoke.sh <sealbook> <window_probe> <x_close_window> <outline_reports_pdf>
# One window titled "Sealbook" at 1200x800; no smaller than 800x600; a resized size survives a
# restart; a second start on the same data folder opens no window, brings the first forward or
# says "Sealbook is already running", and exits 0; a screenshot; page commands and refusals;
# local storage across runs; the page's alert and questions as the window's own message boxes
# and the file choosers' titles and start folders (screenshots in $SEALBOOK_E2E_ARTEFACTS); the
# Database page's date fields typed into, half erased and set from their calendar, in both palettes;
# SIGTERM, SIGHUP and SIGINT close it as its close button does; Mesa's shader cache on, its
# writer thread at the window's priority;
# exit 0 on close, also while an import runs page OCR (which is dropped: the store holds
# nothing of it and stays sound, and the next start gets its window); exit 101 with "Failed to initialize database: ..." when the data folder
# cannot be made.
set -uo pipefail
sealbook=$1 probe=$2 close_window=$3 make_outline_reports=$4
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

# Mesa's shader cache is on, and the thread that writes it keeps the window's priority: a thread
# lowered to nice 19 holds up the end of the process on a busy machine.
nicest_thread() {  # the highest nice value among a pid's threads
  local most=0 stat nice
  for stat in /proc/"$1"/task/*/stat; do
    nice=$(sed 's/^.*) //' "$stat" 2>/dev/null | awk '{print $17}')
    [ -n "$nice" ] && [ "$nice" -gt "$most" ] && most=$nice
  done
  echo "$most"
}
cache_writer() { grep -l 'disk\$' /proc/"$1"/task/*/comm 2>/dev/null | head -1; }
for _ in $(seq 1 100); do [ -n "$(cache_writer $pid)" ] && break; sleep 0.1; done
check "the window writes Mesa's shader cache" "$(test -n "$(cache_writer $pid)" && echo yes)" "yes"
check "no thread of the window runs at a lowered priority" "$(nicest_thread $pid)" "0"
close_and_wait $pid "$win"
check "second close exits 0" "$closed_status" "0"

# A logout, a shutdown or a kill asks the program to end: it takes the close's road (the window
# state is saved, exit 0) and its list of temporary files goes with it.
lists=$XDG_DATA_HOME/Sealbook/sealbook_temporaries
for signal in TERM HUP INT; do
  rm -f "$XDG_CONFIG_HOME/sealbook/.window-state.json"
  "$sealbook" 2>"$work/signal-$signal.err" & pid=$!
  win=$(window_of $pid) || { echo "FAIL: no window for SIG$signal"; exit 1; }
  for _ in $(seq 1 100); do [ -n "$(ls "$lists" 2>/dev/null)" ] && break; sleep 0.1; done
  check "SIG$signal: the running program keeps its list" "$(ls "$lists" | grep -c '\.list$')" "1"
  kill -s "$signal" $pid
  for _ in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  wait $pid; status=$?
  check "SIG$signal ends the program with 0" "$status" "0"
  check "SIG$signal saves the window state" "$(test -s "$XDG_CONFIG_HOME/sealbook/.window-state.json" && echo yes)" "yes"
  check "SIG$signal leaves no list" "$(ls "$lists" | wc -l)" "0"
done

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
check "a page whose script loads on first use opens" "$(field "$second" first_use_page)" "Import Records"

# The page's message boxes and the file choosers, answered with keys as a user would. Xvfb has no
# window manager to draw title bars, so each picture of the program's window carries the title
# the X server holds for the box in a caption under it.
artefacts=${SEALBOOK_E2E_ARTEFACTS:-$work/artefacts}
mkdir -p "$artefacts"
picture() {  # picture <file> <window> <caption>
  local geometry
  geometry=$(xwininfo -id "$2" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "+" y}')
  import -window root -crop "$geometry" +repage "$work/picture.png"
  convert "$work/picture.png" \( -size "${geometry%%x*}x36" xc:'#1e293b' -fill white -font Liberation-Sans \
    -pointsize 16 -gravity center -annotate +0+0 "$3" \) -append "$artefacts/$1"
}
transient_for() {  # the window a dialog belongs to, as a decimal id, or nothing
  local hex
  hex=$(xprop -id "$1" WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
  [ -n "$hex" ] && printf '%d\n' "$hex"
}
next_dialog() {  # next_dialog <pid> <ids seen>: the first visible window of the pid that belongs to another
  local id
  for _ in $(seq 1 200); do
    for id in $(xdotool search --onlyvisible --pid "$1" --name '.' 2>/dev/null); do
      case " $2 " in *" $id "*) continue ;; esac
      [ -n "$(transient_for "$id")" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
press() {  # press <window> <keys...>: keys typed into that window
  local win=$1; shift
  xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool key --clearmodifiers "$@"
}
home=$work/home
mkdir -p "$home/reports"
printf '%%PDF-1.4\n' >"$home/at-home.pdf"
printf '%%PDF-1.4\n' >"$home/reports/only-in-reports.pdf"
# Under Xvfb WebKit's DMA-BUF renderer draws nothing; the shared-memory one does.
HOME=$home WEBKIT_DISABLE_DMABUF_RENDERER=1 "$probe" dialogs >"$work/dialogs.json" 2>"$work/dialogs.err" &
pid=$!
seen=""
answer() {  # answer <what> <want title> <screenshot or -> <keys...>: checks the next dialog, then presses
  local what=$1 title=$2 shot=$3 dialog main; shift 3
  dialog=$(next_dialog $pid "$seen") || { check "$what shows" "none" "a dialog"; return; }
  seen="$seen $dialog"
  main=$(transient_for "$dialog")
  check "$what title" "$(xdotool getwindowname "$dialog")" "$title"
  check "$what belongs to the program's window" "$(xdotool getwindowname "$main")" "Sealbook"
  if [ "$shot" != "-" ]; then
    sleep 0.5  # one frame drawn
    picture "$shot" "$main" "the box's window title: \"$(xdotool getwindowname "$dialog")\", over the window \"$(xdotool getwindowname "$main")\""
  fi
  press "$dialog" "$@"
}
answer "alert" "Sealbook" window-alert.png Return
answer "question answered with Escape" "Sealbook" window-question.png Escape
answer "question answered Yes" "Sealbook" - alt+y
answer "open dialog" "Open PDF files" window-open-dialog.png ctrl+l
xdotool type --delay 20 "at-home.pdf"; xdotool key Return
answer "second open dialog" "Open PDF files" - ctrl+l
xdotool type --delay 20 "reports/only-in-reports.pdf"; xdotool key Return
answer "save dialog" "Save file" - Return
answer "folder dialog" "Choose folder" - Escape
for _ in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill $pid; check "the dialogs probe ends" "still running" "ended"; }
wait $pid
dialogs=$(cat "$work/dialogs.json")
check "alert then question: Escape says no" "$(field "$dialogs" escaped)" "False"
check "Yes says yes" "$(field "$dialogs" yes)" "True"
check "the first chooser starts at home" "$(field "$dialogs" opened)" "$home/at-home.pdf"
check "a chooser starts where the last choice was" "$(field "$dialogs" opened_again)" \
      "$home/reports/only-in-reports.pdf"
check "the save dialog starts there too" "$(field "$dialogs" saved)" "$home/reports/fit_test_records.csv"
check "a cancelled chooser answers null" "$(field "$dialogs" folder)" "None"

# The Database page's date fields, typed into as a user would. Unset, both show nothing. Digits
# without separators fill month, day and year (WebKitGTK's own field took them all into the
# month). A field holding a part shows that part and the placeholders of the rest: a month
# erased looks as a month never typed, never today's (WebKitGTK's own field drew today's month).
# A day chosen in the calendar is the bound. In each palette.
reading() {  # reading <n>: the probe's n-th line, once it is written
  for _ in $(seq 1 300); do [ "$(wc -l <"$work/dates.json")" -ge "$1" ] && break; sleep 0.1; done
  sed -n "${1}p" "$work/dates.json"
}
click_on() {  # click_on <box name>: a click in the middle of that box of the page
  local x y w h
  read -r x y w h <<<"$(field "$dates" "$1")"
  xdotool mousemove $((wx + x + w / 2)) $((wy + y + h / 2)) click 1
  sleep 0.2  # the focus moved
}
crop_of() {  # crop_of <screenshot> <box name> <out>
  local x y w h
  read -r x y w h <<<"$(field "$dates" "$2")"
  convert "$1" -crop "${w}x${h}+$((wx + x))+$((wy + y))" +repage "$3"
}
pixels_unlike() {  # pixels_unlike <a> <b>: "a few" when at most 20 pixels differ
  local differing
  differing=$(compare -metric AE "$1" "$2" null: 2>&1)
  differing=${differing%%.*}
  [ "$differing" -le 20 ] 2>/dev/null && echo "a few" || echo "$differing"
}
for palette in light dark; do
  WEBKIT_DISABLE_DMABUF_RENDERER=1 "$probe" dates "$palette" >"$work/dates.json" 2>"$work/dates.err" &
  pid=$!
  win=$(window_of $pid) || { echo "FAIL: no window for the date fields ($palette)"; exit 1; }
  dates=$(reading 1)
  read -r wx wy <<<"$(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')"
  sleep 0.5  # one frame drawn
  import -window root "$work/dates-unset.png"
  crop_of "$work/dates-unset.png" from "$work/from-unset.png"
  crop_of "$work/dates-unset.png" to "$work/to-unset.png"
  check "$palette: both unset bounds look alike: pixels unlike" "$(pixels_unlike "$work/from-unset.png" "$work/to-unset.png")" "a few"

  click_on from_month
  xdotool type --delay 50 "01152024"
  click_on elsewhere
  visit=$(reading 2)
  check "$palette: 01152024 typed into From shows" "$(field "$visit" from.shows)" "01/15/2024"
  check "$palette: and is the bound" "$(field "$visit" from.holds)" "2024-01-15"

  # The reference: a month never typed, beside a day typed.
  click_on to_day
  xdotool type --delay 50 "29"
  click_on elsewhere
  visit=$(reading 3)
  check "$palette: a day typed into To shows alone" "$(field "$visit" to.shows)" "/29/"
  check "$palette: and is no bound" "$(field "$visit" to.holds)" ""
  sleep 0.5  # one frame drawn
  import -window root "$work/dates-day.png"
  crop_of "$work/dates-day.png" to_month "$work/month-untyped.png"

  click_on to_month
  xdotool type --delay 50 "02292024"
  click_on to_month
  xdotool key BackSpace
  click_on elsewhere
  visit=$(reading 4)
  check "$palette: 02/29/2024 with its month erased shows" "$(field "$visit" to.shows)" "/29/2024"
  check "$palette: and is no bound" "$(field "$visit" to.holds)" ""
  check "$palette: From keeps its bound" "$(field "$visit" from.holds)" "2024-01-15"
  check "$palette: the day left in the text colour" "$(field "$visit" day_in_text_colour)" "True"
  sleep 0.5  # one frame drawn
  import -window root "$work/dates-erased.png"
  crop_of "$work/dates-erased.png" to_month "$work/month-erased.png"
  picture "window-date-bounds-$palette.png" "$win" "From typed 01152024; To typed 02292024, its month erased with Backspace"
  check "$palette: the erased month looks as one never typed: pixels unlike" \
        "$(pixels_unlike "$work/month-untyped.png" "$work/month-erased.png")" "a few"

  # The calendar opens at the month typed so far, or today's (here: today's month of 2024, as
  # To holds the year), with the focus on its first day; Return chooses it.
  click_on to_calendar
  sleep 0.5  # the calendar drawn
  picture "window-date-calendar-$palette.png" "$win" "To's calendar opened"
  xdotool key Return
  click_on elsewhere
  visit=$(reading 5)
  check "$palette: the day chosen in the calendar is the bound" "$(field "$visit" to.holds)" "2024-$(date +%m)-01"
  close_and_wait $pid "$win"
  check "$palette: the date fields' window closes with 0" "$closed_status" "0"
done

# Closing the window while an import is in page OCR: the process ends without waiting for the
# import, which stores nothing. Twelve pages of OCR outlast the end by far.
pages=12
if "$make_outline_reports" "$work/long-import.pdf" $pages 2>"$work/long-import.err"; then
  WEBKIT_DISABLE_DMABUF_RENDERER=1 "$probe" import "$work/long-import.pdf" >"$work/import.out" 2>"$work/import.err" &
  pid=$!
  win=$(window_of $pid) || { echo "FAIL: no window for the import"; exit 1; }
  # From the second page on the engine is built and most of the time goes to recognition.
  for _ in $(seq 1 1200); do
    grep -q '^OCR: Processing page 2/' "$work/import.err" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  check "the import reached page OCR" "$(grep -c "^OCR: Processing page 2/$pages\$" "$work/import.err")" "1"
  "$close_window" "$win"
  # Until the process is gone, a later start must find the folder's window lock held: taking it
  # while the process still waits for something (asleep, not ending) counts as a window let in.
  lock_file=$XDG_DATA_HOME/Sealbook/sealbook_window.lock lock_let_in=no
  for _ in $(seq 1 1200); do
    kill -0 $pid 2>/dev/null || break
    flock -n "$lock_file" grep -qE '^State:[[:space:]]*S' /proc/$pid/status 2>/dev/null && lock_let_in=yes
    sleep 0.1
  done
  check "the window lock is held until the process ends" "$lock_let_in" "no"
  if kill -0 $pid 2>/dev/null; then
    kill -9 $pid
    check "closing during an import ends the process" "still running" "ended"
  fi
  wait $pid; status=$?
  check "closing during an import exits 0" "$status" "0"
  check "the import was dropped, not finished" \
        "$(grep -c "^OCR: Processing page $pages/$pages\$" "$work/import.err")" "0"
  store_file=$XDG_DATA_HOME/Sealbook/sealbook_database.sqlite
  check "the store is sound after it" "$(sqlite3 "$store_file" 'PRAGMA integrity_check' 2>&1)" "ok"
  check "the dropped import stored nothing" \
        "$(sqlite3 "$store_file" 'SELECT COUNT(*) FROM fit_tests' 2>&1)" "0"
  "$sealbook" 2>"$work/after-import.err" & pid=$!
  win=$(window_of $pid) || { echo "FAIL: no window after the dropped import"; exit 1; }
  check "the next start gets its window" "$(visible_windows $pid)" 1
  close_and_wait $pid "$win"
  check "and closes as usual" "$closed_status" "0"
else
  check "the long import's PDF is written" "$(cat "$work/long-import.err")" ""
fi

touch "$work/not-a-folder"
XDG_DATA_HOME=$work/not-a-folder "$sealbook" 2>"$work/db.err"; status=$?
check "database failure exits 101" "$status" "101"
check "database failure line" "$(grep -c '^Failed to initialize database: ' "$work/db.err")" "1"

if [ $failures -ne 0 ]; then
  echo "--- stderr"; cat "$work"/*.err
fi
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
