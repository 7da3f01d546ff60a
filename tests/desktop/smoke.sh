#!/usr/bin/env bash
# The desktop smoke test, run under xvfb-run: smoke.sh PROGRAM OUTPUT_FOLDER TRAY_OWNER.
# Starts the program with the fixture pages, a fresh data folder and HOME, and
# drives it as a person would: reads what the pages saw (one JSON line per
# report on stdout), types into windows, uses the global shortcuts, starts it
# a second time, closes it with and without a tray, ends it as a logout does,
# and starts it on a database it cannot use.
set -u
prog="$1"
out="$2"
tray_owner="$3"
. "$(dirname "$0")/lib.sh"
fresh_profile "$out"
# Closing the main window quits (the tray path is covered by the page's own hide).
printf '{"close_to_tray": false}' >"$out/data/settings.json"

wm=""
pid=""
tray_pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null
  kill "$wm" 2>/dev/null
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- pages reported:"; cat "$out/stdout"
  echo "--- stderr:"; grep -v -i dbus "$out/stderr" | head -40
  exit 1
}
reported() { grep -qF -- "$1" "$out/stdout"; }
count() { grep -cF -- "$1" "$out/stdout"; }
# at_least N TEXT: the text was reported N times or more.
at_least() { [ "$(count "$2")" -ge "$1" ]; }
visible() { xdotool search --onlyvisible --name "$1"; }
not_visible() { ! xdotool search --onlyvisible --name "$1"; }
geometry() { xdotool getwindowgeometry "$1" | tr -s ' \n' ' '; }
# placed WINDOW PATTERN: the window's position and size match (a window manager places a
# window after it is shown, so callers wait for it).
placed() { geometry "$1" | grep -q -- "$2"; }

start_wm "$out/openbox.log" || fail "the window manager did not come up"
# A hidden window gives up its web process after two seconds instead of a minute.
ZQX_REST_AFTER=2 "$prog" >"$out/stdout" 2>"$out/stderr" &
pid=$!

# The main window, found by its title, shown at its size.
main_title='^Hourloom 1\.0\.0 — by fenmoor$'
wait_for 20 visible "$main_title" || fail "main window not shown"
main=$(window_id 10 --onlyvisible --name "$main_title")
wait_for 10 placed "$main" "Geometry: 1180x760" || fail "main window size: $(geometry "$main")"

# Commands through the real bridge, and events from another thread.
wait_for 20 reported '"what":"answer"' || fail "no answer to projects"
wait_for 10 reported '{"data":[],"what":"answer","window":"main"}' || fail "projects answer"
wait_for 10 reported '"what":"unknown_error"' || fail "no rejection of an unknown command"
wait_for 10 reported '{"data":"command no_such_command not found","what":"unknown_error"' || fail "unknown command text"
wait_for 10 reported '"data":"invalid args `all` for command `projects`' || fail "argument error text"
wait_for 10 reported '{"data":{"text":"\"'"'"'</script>\nকাজ"},"what":"echo","window":"main"}' || fail "echo round trip"
wait_for 10 reported '"what":"tick"' || fail "no tick event"
grep -F '"what":"tick"' "$out/stdout" | grep -qF '"state"' || fail "tick without the status snapshot"
wait_for 10 reported '{"data":"work","what":"work","window":"main"}' || fail "start_work did not start work"
# The tray follows the tracker: its title is the tooltip text.
tray() { xdotool search --name "^Hourloom — $1"; }
wait_for 10 tray 'Working · today ' || fail "tray does not show work"
# Ctrl+Alt+S takes a break, pressed again resumes work.
xdotool key ctrl+alt+s
wait_for 10 tray 'On a break$' || fail "Ctrl+Alt+S did not take a break"
xdotool key ctrl+alt+s
wait_for 10 tray 'Working · today ' || fail "Ctrl+Alt+S did not resume work"
wait_for 10 reported '{"data":"visible","what":"visibility","window":"main"}' || fail "page not visible"
wait_for 10 reported '{"data":null,"what":"storage","window":"main"}' || fail "fresh local storage"

# The pop-up: created hidden at the bottom right, then woken and shown.
wait_for 15 reported '{"data":null,"what":"woken","window":"popup"}' || fail "pop-up not woken"
wait_for 10 visible '^Hourloom$' || fail "pop-up not shown"
popup=$(window_id 10 --onlyvisible --name '^Hourloom$')
wait_for 10 placed "$popup" "Position: 1524,824 .*Geometry: 380x196" || fail "pop-up placement: $(geometry "$popup")"

# A look at the main window: not blank (looked at again until the page has drawn).
drawn() {
  import -window "$main" "$out/main.png" || return 1
  colours=$(convert "$out/main.png" -format '%k' info:)
  [ "$colours" -gt 20 ]
}
wait_for 10 drawn || fail "main window screenshot looks blank ($colours colours)"
import -window root "$out/screen.png"

# It cannot be made smaller than its minimum size.
xdotool windowsize "$main" 600 400
sleep 0.5
wait_for 10 placed "$main" "Geometry: 920x620" || fail "minimum size not kept: $(geometry "$main")"
xdotool windowsize "$main" 1180 760

# The page hides its own window; the page sees it.
activate "$main"
xdotool key h
wait_for 10 reported '{"data":"hidden","what":"visibility","window":"main"}' || fail "page not told it is hidden"
wait_for 10 not_visible "$main_title" || fail "main window not hidden by its page"

# Hidden, it gives up its web process; the pop-up's stays. Asked to show a page from the
# pop-up, it loads again, and the page hears the request that came while it was loading.
web_processes() { pgrep -c -P "$pid" WebKitWebProces; }
webs_before=$(web_processes)
fewer_web_processes() { [ "$(web_processes)" -lt "$webs_before" ]; }
wait_for 10 fewer_web_processes || fail "the hidden main window kept its web process"
activate "$popup"
xdotool key g
wait_for 10 visible "$main_title" || fail "the pop-up did not bring the main window back"
wait_for 10 reported '{"data":"focus","what":"go","window":"main"}' || fail "the woken page missed the page it was asked for"
wait_for 10 reported '{"data":"#view-1","what":"address","window":"main"}' || fail "the woken page is not at the address it left"
wait_for 10 at_least 2 '{"data":"visible","what":"visibility","window":"main"}' || fail "woken page not visible"
same_web_processes() { [ "$(web_processes)" -eq "$webs_before" ]; }
wait_for 10 same_web_processes || fail "web processes after waking: $(web_processes), not $webs_before"
# The woken page asks for the pop-up again as it starts, which may take the focus: the page
# has started when its second tick arrives.
wait_for 10 at_least 2 '"what":"tick"' || fail "the woken page hears no ticks"
press_until "$main" h not_visible "$main_title"
not_visible "$main_title" >/dev/null || fail "main window not hidden again by its page"
wait_for 10 fewer_web_processes || fail "the main window hidden again kept its web process"

# A page that holds input refuses to rest: its window keeps its web process while hidden.
activate "$popup"
xdotool key g
wait_for 10 visible "$main_title" || fail "the pop-up did not bring the main window back (2)"
wait_for 10 reported '{"data":"#view-2","what":"address","window":"main"}' || fail "the page woken again is not at its address"
wait_for 10 at_least 3 '"what":"tick"' || fail "the page woken again hears no ticks"
press_until "$main" k reported '"what":"keep"'
reported '"what":"keep"' || fail "the page was not told to hold input"
press_until "$main" h not_visible "$main_title"
not_visible "$main_title" >/dev/null || fail "main window not hidden by its page (holding input)"
wait_for 10 reported '"what":"refused"' || fail "the page holding input was not asked before the rest"
sleep 3
[ "$(web_processes)" -eq "$webs_before" ] || fail "the page holding input lost its web process"

# A second start hands over and ends with 0; the first shows its window.
timeout $((20 * ROOM)) "$prog" >"$out/second.stdout" 2>"$out/second.stderr"
rc=$?
[ "$rc" -eq 0 ] || fail "second start exit code $rc"
wait_for 10 visible "$main_title" || fail "second start did not show the main window"
wait_for 10 at_least 4 '{"data":"visible","what":"visibility","window":"main"}' || fail "page not visible again"
# Only instances on this test's display count: other desktop tests run the same program on
# their own X servers at the same time. A child the program forks carries its command line
# until it execs, so only an instance that stays counts.
one_instance() {
  local n=0 p
  for p in $(pgrep -f "^$prog\$"); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "DISPLAY=$DISPLAY" && n=$((n + 1))
  done
  [ "$n" -le 1 ]
}
wait_for 5 one_instance || fail "more than one instance running"

# The mini window by its global shortcut, placed top right; pressed again, hidden.
xdotool key ctrl+alt+m
wait_for 10 visible '^Hourloom · Mini$' || fail "mini window not shown by Ctrl+Alt+M"
mini=$(window_id 10 --onlyvisible --name '^Hourloom · Mini$')
wait_for 10 placed "$mini" "Position: 1580,24 .*Geometry: 318x64" || fail "mini placement: $(geometry "$mini")"
wait_for 10 reported '{"data":"kept","what":"storage","window":"mini"}' || fail "local storage not shared"
wait_for 10 grep -q '"mini_visible": true' "$out/data/settings.json" || fail "mini_visible not saved"
wait_for 10 reported '{"data":true,"what":"opaque","window":"mini"}' || fail "mini page not told that the screen has no compositor"
# Dragged by its body (a drag region of the page), it remembers where it went.
xdotool mousemove 1700 50 mousedown 1
sleep 0.3
xdotool mousemove 1600 150
sleep 0.3
xdotool mousemove 1500 250
sleep 0.3
xdotool mouseup 1
wait_for 10 grep -q '"mini_x": 1380' "$out/data/settings.json" || fail "mini position not saved: $(geometry "$mini"); $(grep -A1 mini_x "$out/data/settings.json")"
wait_for 10 grep -q '"mini_y": 224' "$out/data/settings.json" || fail "mini_y not saved: $(grep mini_y "$out/data/settings.json")"
xdotool key ctrl+alt+m
wait_for 10 not_visible '^Hourloom · Mini$' || fail "mini window not hidden by Ctrl+Alt+M"
wait_for 10 reported '{"data":"hidden","what":"visibility","window":"mini"}' || fail "mini page not hidden"
# Held down, the shortcut acts once.
xdotool keydown ctrl+alt+m
sleep 1.5
xdotool keyup ctrl+alt+m
wait_for 10 visible '^Hourloom · Mini$' || fail "held shortcut did not show the mini window"
sleep 1
visible '^Hourloom · Mini$' >/dev/null || fail "held shortcut toggled more than once"
import -window root "$out/screen-mini.png"

# Closing the main window quits cleanly.
activate "$main"
xdotool key alt+F4
ended_within 10 || fail "still running after the main window was closed"
[ "$rc" -eq 0 ] || fail "exit code $rc after closing"
db="$out/data/tracker.db"
[ "$(sqlite3 "$db" 'SELECT COUNT(*) FROM sessions WHERE end IS NULL')" = 0 ] || fail "a session was left open at quit"
[ "$(sqlite3 "$db" "SELECT group_concat(kind) FROM (SELECT kind FROM sessions ORDER BY id)")" = "work,break,work" ] ||
  fail "sessions: $(sqlite3 "$db" 'SELECT kind, start, end FROM sessions')"
# With the default close_to_tray on a desktop without a tray, closing the main
# window minimises it: hidden, it could only come back by starting the program again.
iconic() { xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }
wm_state() { xprop -id "$1" WM_STATE 2>&1 | tr '\n' ' '; }
rm -rf "$out/data2"
mkdir -p "$out/data2"
export ZQX_DATA="$out/data2"
"$prog" >"$out/stdout" 2>"$out/stderr" &
pid=$!
wait_for 20 visible "$main_title" || fail "main window not shown (second data folder)"
main=$(window_id 10 --onlyvisible --name "$main_title")
wait_for 20 reported '{"data":"work","what":"work","window":"main"}' || fail "page not ready (second data folder)"
activate "$main"
xdotool key alt+F4
wait_for 10 iconic "$main" || fail "closing without a tray did not minimise the main window: $(wm_state "$main")"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "closing without a tray ended the program"
timeout $((20 * ROOM)) "$prog" >/dev/null 2>&1 || fail "second start after minimising"
wait_for 10 visible "$main_title" || fail "main window not back after minimising"

# A panel's system tray appears: the icon made without one docks in it, and closing now hides
# the window to it.
"$tray_owner" >"$out/tray.stdout" 2>&1 &
tray_pid=$!
wait_for 10 grep -q owned "$out/tray.stdout" || fail "the stand-in tray did not take the selection"
wait_for 10 grep -q docked "$out/tray.stdout" || fail "the tray icon did not dock in the system tray"
activate "$main"
xdotool key alt+F4
wait_for 10 not_visible "$main_title" || fail "closing did not hide the main window to the tray"
iconic "$main" && fail "hidden to the tray, yet minimised"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "closing to the tray ended the program"
# The icon (the viewable one of the windows docked, the last first): hovering
# shows the status as a tooltip, a left click brings the main window back, a right click opens
# the menu.
icon_window() {
  for w in $(grep docked "$out/tray.stdout" | cut -d' ' -f2 | tac); do
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && { echo "$w"; return 0; }
  done
  return 1
}
to_icon() {
  wait_for 10 icon_window || fail "no tray icon shows in the tray"
  # Entered first, as a hand would: a press that comes with the pointer's arrival is lost.
  xdotool mousemove 900 500 sleep 0.2 mousemove --window "$(icon_window)" 16 16 sleep 0.5
}
tooltips() {
  for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP || continue
    xwininfo -id "$w" | grep -q IsViewable && echo "$w"
  done
}
to_icon
xdotool mousemove_relative 2 0
has_tooltip() { [ -n "$(tooltips)" ]; }
wait_for 10 has_tooltip || fail "no tooltip over the tray icon"
import -window root "$out/screen-tray-tooltip.png"
xdotool click 1
wait_for 10 visible "$main_title" || fail "a left click on the tray icon did not show the main window"
not_visible '^Hourloom · Mini$' >/dev/null || fail "the mini window is up before the menu is used"
to_icon
xdotool click 3
sleep 1
import -window root "$out/screen-tray-menu.png"
# Show window, Start work, Take a break, Resume work, End work, Mini timer.
xdotool key Down Down Down Down Down Down Return
wait_for 10 visible '^Hourloom · Mini$' || fail "a right click on the tray icon did not open its menu"
xdotool key ctrl+alt+m
wait_for 10 not_visible '^Hourloom · Mini$' || fail "mini window not hidden again"
kill "$tray_pid"
timeout $((20 * ROOM)) "$prog" >/dev/null 2>&1 || fail "second start after closing to the tray"
wait_for 10 visible "$main_title" || fail "main window not back after closing to the tray"

# Logout: the session manager's SIGTERM while working is a quit: the session
# ends and the exit code is 0.
db="$out/data2/tracker.db"
[ "$(sqlite3 "$db" 'SELECT COUNT(*) FROM sessions WHERE end IS NULL')" = 1 ] || fail "no work running before SIGTERM"
kill -TERM "$pid"
ended_within 10 || fail "still running after SIGTERM"
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
[ "$(sqlite3 "$db" 'SELECT COUNT(*) FROM sessions WHERE end IS NULL')" = 0 ] || fail "SIGTERM left the session open"

# Storage that cannot be used: the notice comes before anything else, and
# Quit ends the start with 0, leaving the file as it was.
mkdir -p "$out/data3"
head -c 4096 /dev/zero | tr '\0' x >"$out/data3/tracker.db"
cp "$out/data3/tracker.db" "$out/garbage.db"
export ZQX_DATA="$out/data3"
"$prog" >"$out/stdout" 2>"$out/stderr" &
pid=$!
notice_title='^Hourloom — storage problem$'
wait_for 20 visible "$notice_title" || fail "no storage notice"
notice=$(window_id 10 --onlyvisible --name "$notice_title")
sleep 0.5
import -window "$notice" "$out/notice.png" || fail "screenshot of the notice"
wait_for 10 grep -qF "cannot be used: file is not a database" "$out/stderr" || fail "the notice is not on standard error"
activate "$notice"
xdotool key alt+q
ended_within 10 || fail "still running after Quit in the notice"
[ "$rc" -eq 0 ] || fail "exit code $rc after Quit in the notice"
cmp -s "$out/data3/tracker.db" "$out/garbage.db" || fail "the unusable tracker.db was changed"
# Started at log-on with "start hidden in the tray" (the default) on a desktop without a tray,
# the main window starts minimised: hidden, nothing would show that the program runs.
rm -rf "$out/data4"
mkdir -p "$out/data4"
export ZQX_DATA="$out/data4"
"$prog" --autostart >"$out/stdout" 2>"$out/stderr" &
pid=$!
wait_for 20 xdotool search --name "$main_title" || fail "no main window at log-on"
main=$(window_id 10 --name "$main_title")
wait_for 10 iconic "$main" || fail "started at log-on without a tray, the main window is not minimised: $(wm_state "$main")"
timeout $((20 * ROOM)) "$prog" >/dev/null 2>&1 || fail "second start after starting minimised"
wait_for 10 visible "$main_title" || fail "main window not brought up after starting minimised"
kill -TERM "$pid"
wait "$pid"
pid=""
# With a tray, it starts hidden in it.
"$tray_owner" >"$out/tray.stdout" 2>&1 &
tray_pid=$!
wait_for 10 grep -q owned "$out/tray.stdout" || fail "the stand-in tray did not take the selection (log-on)"
"$prog" --autostart >"$out/stdout" 2>"$out/stderr" &
pid=$!
wait_for 20 grep -q docked "$out/tray.stdout" || fail "no tray icon at log-on"
wait_for 20 xdotool search --name "$main_title" || fail "no main window at log-on with a tray"
sleep 2
main=$(window_id 10 --name "$main_title")
not_visible "$main_title" >/dev/null || fail "started at log-on with a tray, the main window is shown"
iconic "$main" && fail "started at log-on with a tray, the main window is minimised"
timeout $((20 * ROOM)) "$prog" >/dev/null 2>&1 || fail "second start after starting hidden in the tray"
wait_for 10 visible "$main_title" || fail "main window not brought up after starting hidden in the tray"
kill -TERM "$pid"
wait "$pid"
pid=""
echo "desktop smoke test passed"
