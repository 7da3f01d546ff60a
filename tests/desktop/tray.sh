#!/usr/bin/env bash
# The system tray at start, run under xvfb-run: tray.sh PROGRAM OUTPUT_FOLDER TRAY_OWNER VANISHER.
# The stand-in tray outlives a client whose window goes away before it is docked, as a panel
# does; the program, started with the tray there, asks it to dock one icon, which stays docked;
# when the program ends, its icon's window goes and the tray carries on.
set -u
prog="$1"
out="$2"
tray_owner="$3"
vanisher="$4"
. "$(dirname "$0")/lib.sh"
fresh_profile "$out"

pid=""
tray_pid=""
trap 'stop_started "$pid" "$tray_pid"' EXIT
fail() {
  echo "FAIL: $*"
  show_logs "$out" 40 tray.stdout tray.stderr stderr
  exit 1
}
requests() { grep -c '^request ' "$out/tray.stdout"; }
tray_alive() { kill -0 "$tray_pid" 2>/dev/null; }

"$tray_owner" >"$out/tray.stdout" 2>"$out/tray.stderr" &
tray_pid=$!
wait_for 10 grep -q '^owned' "$out/tray.stdout" || fail "the stand-in tray did not take the selection"

# A client asks to be docked and destroys its window before the tray can answer.
"$vanisher" || fail "the vanishing client could not ask the tray"
wait_for 10 grep -q '^vanished ' "$out/tray.stdout" || fail "the tray did not see the window go"
tray_alive || fail "the stand-in tray ended when a client's window went away"

# One dock request in the program's first seconds, and its icon stays docked.
before=$(requests)
"$prog" >"$out/stdout" 2>"$out/stderr" &
pid=$!
wait_for 20 grep -q '^docked ' "$out/tray.stdout" || fail "no tray icon docked"
# Through its start: the page has loaded, started work (the tray follows the state) and heard
# the tracker's first tick.
reported() { grep -qF -- "$1" "$out/stdout"; }
wait_for 30 reported '"what":"work"' || fail "the page did not start work"
wait_for 10 reported '"what":"tick"' || fail "the page hears no ticks"
asked=$(($(requests) - before))
[ "$asked" -eq 1 ] || fail "the program asked the tray to dock $asked icons at start"
icon=$(grep '^docked ' "$out/tray.stdout" | cut -d' ' -f2)
grep -q "^gone $icon$" "$out/tray.stdout" && fail "the docked icon's window went away"
viewable() { xwininfo -id "$1" | grep -q IsViewable; }
wait_for 10 viewable "$icon" || fail "the docked icon is not shown"
tray_alive || fail "the stand-in tray ended"

# The program ends: its icon's window goes, and the tray carries on.
kill -TERM "$pid"
ended_within 10 || fail "still running after SIGTERM"
wait_for 10 grep -q "^gone $icon$" "$out/tray.stdout" || fail "the tray did not see the icon go"
tray_alive || fail "the stand-in tray ended with the program"
echo "desktop tray test passed"
