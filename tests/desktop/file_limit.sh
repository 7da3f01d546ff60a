#!/usr/bin/env bash
# The desktop under a file size limit (ulimit -f) with SIGXFSZ at its default,
# run under xvfb-run: file_limit.sh PROGRAM OUTPUT_FOLDER. A new database does
# not fit in 40 KiB: the write past the limit must fail (EFBIG) rather than end
# the program, the storage notice says the database cannot be used, the
# program runs on after Continue, and a logout's SIGTERM ends it with 0. Then
# in Bangla: the notice's title and the cause in the interface's language.
set -u
prog="$1"
out="$2"
. "$(dirname "$0")/lib.sh"
fresh_profile "$out"

wm=""
pid=""
trap 'stop_started "$pid" "$wm"' EXIT
fail() {
  echo "FAIL: $*"
  show_logs "$out" 40 stderr
  exit 1
}
visible() { xdotool search --onlyvisible --name "$1"; }
not_visible() { ! xdotool search --onlyvisible --name "$1"; }

start_wm "$out/openbox.log" || fail "the window manager did not come up"
# Signals ignored when a program starts stay ignored across exec, and a shell
# cannot take them back: env sets SIGXFSZ to its default for the program.
(ulimit -f 80 && exec env --default-signal=XFSZ "$prog") >"$out/stdout" 2>"$out/stderr" &
pid=$!
notice_title='^Hourloom — storage problem$'
if ! wait_for 20 visible "$notice_title"; then
  ended_within 1 && fail "ended with $rc before any notice (153 is SIGXFSZ)"
  fail "no storage notice"
fi
wait_for 10 grep -qF "Nothing you track is saved for now" "$out/stderr" || fail "the notice is not on standard error"
grep -qF "there is no room left for Hourloom's data" "$out/stderr" || fail "the notice does not say there is no room"
notice=$(window_id 10 --onlyvisible --name "$notice_title")
# Continue: it runs on, on a database in memory, until a logout ends it.
press_until "$notice" alt+c not_visible "$notice_title" || fail "the notice did not take Continue"
main_title='^Hourloom 1\.0\.0 — by fenmoor$'
wait_for 20 visible "$main_title" || fail "no main window after Continue"
kill -0 "$pid" || fail "ended after Continue"
kill -TERM "$pid"
ended_within 10 || fail "still running after SIGTERM"
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"

# The same in Bangla: the dialog's own title (what the window manager shows)
# and the cause in the interface's language, and Quit ends the start.
rm -f "$ZQX_DATA"/tracker.db*
printf '{"lang": "bn"}' >"$ZQX_DATA/settings.json"
(ulimit -f 80 && exec env --default-signal=XFSZ "$prog") >"$out/stdout" 2>"$out/stderr" &
pid=$!
bangla_title='^Hourloom — সংরক্ষণে সমস্যা$'
wait_for 20 visible "$bangla_title" || fail "no storage notice with its Bangla title"
wait_for 10 grep -qF "Hourloom-এর ডেটার জন্য আর জায়গা নেই" "$out/stderr" || fail "the cause is not told in Bangla"
# A logout while the notice is open answers it as Quit.
kill -TERM "$pid"
ended_within 10 || fail "still running after SIGTERM at the Bangla notice"
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM at the Bangla notice"
echo "desktop file size limit test passed"
