# Shell helpers the desktop test scripts share; sourced, never run.

# The budgets the scripts name are what an idle machine needs; every wait below gives ROOM times
# as much, for a machine several times busier than a CI runner. A wait ends as soon as its state
# holds, so the room costs time only when a test fails.
ROOM=6

# wait_for SECONDS COMMAND...: true once the command succeeds.
wait_for() {
  local tries=$(($1 * 5 * ROOM))
  shift
  for ((i = 0; i < tries; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}

# window_id SECONDS SEARCH_ARGS...: the first window xdotool finds, asked again
# until one is found: a search fails outright (BadWindow) when any window goes
# away while it walks the tree, which another test's or our own program's
# short-lived windows do.
window_id() {
  local tries=$(($1 * 5 * ROOM)) id k
  shift
  for ((k = 0; k < tries; k++)); do
    id=$(xdotool search "$@" 2>/dev/null | head -1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.2
  done
  return 1
}

# show_logs FOLDER LINES FILE...: the head of each file of the folder that
# exists, without the session bus's noise, for a failure's report.
show_logs() {
  local dir=$1 lines=$2 f
  shift 2
  for f in "$@"; do [ -f "$dir/$f" ] && { echo "--- $f:"; grep -v -i dbus "$dir/$f" | head -"$lines"; }; done
  return 0
}

# stop_started PID...: ends the processes the script started that are still named.
stop_started() {
  local p
  for p in "$@"; do [ -n "$p" ] && kill "$p" 2>/dev/null; done
  return 0
}

# A display number no X server uses now.
free_display() {
  local n=$((RANDOM % 400 + 500))
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  echo "$n"
}

# fresh_profile OUTPUT_FOLDER: an empty output folder with its own data
# folder and HOME, and no session bus, so nothing of the user's leaks in.
fresh_profile() {
  rm -rf "$1"
  mkdir -p "$1/data" "$1/home"
  export ZQX_DATA="$1/data" HOME="$1/home"
  unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
}

# start_xvfb LOG: an X server on a free display, for a script that runs its own;
# sets n (the display number) and xvfb (its process). False if it did not come up.
start_xvfb() {
  n=$(free_display)
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$1" 2>&1 &
  xvfb=$!
  wait_for 10 test -e "/tmp/.X11-unix/X$n"
}

# ended_within SECONDS: true once the program started in the background ($pid)
# has ended by itself within SECONDS; rc is then its exit code, and pid is
# cleared, as there is nothing left for the cleanup to kill.
ended_within() {
  local i
  for ((i = 0; i < $1 * 5 * ROOM; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null && return 1
  wait "$pid"
  rc=$?
  pid=""
}

# activate WINDOW: raises and focuses the window for the keys that follow
# (windowactivate needs a window manager that takes the request).
activate() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; }

# press_until WINDOW KEY COMMAND...: presses KEY in WINDOW, up to five times,
# until COMMAND succeeds within two seconds of a press (a window that has just
# come up may not take the first key).
press_until() {
  local window=$1 key=$2 k
  shift 2
  for ((k = 0; k < 5; k++)); do
    activate "$window"
    xdotool key "$key"
    wait_for 2 "$@" && return 0
  done
  return 1
}

# start_wm LOG: the window manager, started and waited for until it manages the screen (it has
# named its check window on the root), so that no window of the test is mapped before it; sets
# wm (its process). False if it did not come up.
start_wm() {
  openbox >"$1" 2>&1 &
  wm=$!
  wait_for 10 wm_running
}
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
