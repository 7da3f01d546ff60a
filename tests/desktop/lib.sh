# Shell helpers the desktop test scripts share; sourced, never run.

# wait_for SECONDS COMMAND...: true once the command succeeds.
wait_for() {
  local tries=$(($1 * 5))
  shift
  for ((i = 0; i < tries; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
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
