#!/usr/bin/env bash
# The program and its display: display.sh PROGRAM OUTPUT_FOLDER. Without a
# usable display it ends with 1 and one line; when its X server goes away
# while it tracks work, or while it takes a screenshot, that is a quit: the
# session ends, the exit code is 0 and the next start runs.
# Starts X servers of its own (no xvfb-run around it).
set -u
prog="$1"
out="$2"
. "$(dirname "$0")/lib.sh"
fresh_profile "$out"
pid=""
xvfb=""
trap 'stop_started "$pid" "$xvfb"' EXIT
fail() {
  echo "FAIL: $*"
  show_logs "$out" 40 stdout stderr xvfb.log
  exit 1
}

# start_program VAR=VALUE...: the program in the background with these
# variables; sets pid. Its output files are emptied here first: the started
# shell opens them anew only once it runs, and a loaded machine may run it
# after the reads that follow, which would then find the previous start's
# lines and signal a process that is not yet the program.
start_program() {
  : >"$out/stdout"
  : >"$out/stderr"
  env "$@" "$prog" >"$out/stdout" 2>"$out/stderr" &
  pid=$!
}

# No display at all, then a display that no server answers.
for display in "" ":$(free_display)"; do
  if [ -z "$display" ]; then
    env -u DISPLAY "$prog" >"$out/stdout" 2>"$out/stderr"
  else
    DISPLAY="$display" "$prog" >"$out/stdout" 2>"$out/stderr"
  fi
  rc=$?
  [ "$rc" -eq 1 ] || fail "exit code $rc without a display ('$display')"
  [ "$(cat "$out/stderr")" = "error while running the app: cannot open the display" ] ||
    fail "standard error without a display ('$display')"
done

# The X server goes away while work is tracked.
start_xvfb "$out/xvfb.log" || fail "Xvfb :$n did not start"
start_program DISPLAY=":$n"
db="$out/data/tracker.db"
open_sessions() { sqlite3 "$db" 'SELECT COUNT(*) FROM sessions WHERE end IS NULL' 2>/dev/null; }
wait_for 30 grep -qF '{"data":"work","what":"work","window":"main"}' "$out/stdout" || fail "work did not start"
one_open() { [ "$(open_sessions)" = 1 ]; }
wait_for 10 one_open || fail "no work running before the display went away"
kill "$xvfb"
wait "$xvfb"
xvfb=""
ended_within 10 || fail "still running after the display went away"
[ "$rc" -eq 0 ] || fail "exit code $rc after the display went away"
[ "$(open_sessions)" = 0 ] || fail "the session was left open"
grep -qF "the connection to the display was lost; quitting" "$out/stderr" || fail "no word on standard error"

# The X server is killed in the middle of a screenshot (the fixture does it
# once the capture has its picture): the capture must not end or hang the
# program from its own thread.
start_xvfb "$out/xvfb.log" || fail "Xvfb :$n did not start"
export ZQX_DATA="$out/data-shots"
mkdir -p "$ZQX_DATA"
printf '{"shots_enabled": true, "shots_random": false, "shots_interval_sec": 30, "shots_folder": "%s"}' \
  "$out/shots" >"$ZQX_DATA/settings.json"
db="$ZQX_DATA/tracker.db"
start_program HL_FIXTURE_END_X_IN_CAPTURE="$xvfb" DISPLAY=":$n"
wait_for 30 grep -qF '{"data":"work","what":"work","window":"main"}' "$out/stdout" || fail "work did not start"
# The first screenshot is due 30 s after work started.
ended_within 60 || fail "still running after the display went away during a screenshot"
wait "$xvfb" 2>/dev/null
xvfb=""
rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"  # left by the killed server
[ "$rc" -eq 0 ] || fail "exit code $rc after the display went away during a screenshot"
[ "$(open_sessions)" = 0 ] || fail "the session was left open after a screenshot's loss"
grep -qF "the connection to the display was lost; quitting" "$out/stderr" || fail "no word after a screenshot's loss"
[ -z "$(find "$out/shots" -name '*.jpg' 2>/dev/null)" ] || fail "a picture of a lost display was kept"

# The instance was released: the next start runs and quits as asked.
start_xvfb "$out/xvfb.log" || fail "Xvfb :$n did not start"
start_program DISPLAY=":$n"
wait_for 30 grep -qF '{"data":"work","what":"work","window":"main"}' "$out/stdout" || fail "no start after the loss"
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit code $rc of the start after the loss"
echo "display test passed"
