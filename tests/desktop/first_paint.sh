#!/usr/bin/env bash
# What the windows show before their pages draw, run under xvfb-run:
# first_paint.sh PROGRAM OUTPUT_FOLDER STYLE_SHEET.
# The fixture's pages keep their web process busy before they draw, so the windows show only
# what the shell painted: in a dark theme that theme's page background as the style sheet
# declares it (no light frame on a dark desktop), in the light theme the light colour as ever.
set -u
prog="$1"
out="$2"
sheet="$3"
. "$(dirname "$0")/lib.sh"
rm -rf "$out"
mkdir -p "$out"

wm=""
pid=""
trap 'stop_started "$pid" "$wm"' EXIT
fail() {
  echo "FAIL: $*"
  show_logs "$run" 20 stdout stderr
  exit 1
}

# The theme's --bg in the sheet, written as ImageMagick names a pixel: srgb(r,g,b).
sheet_bg() {
  local hex
  hex=$(sed -n "/^\[data-theme=\"$1\"\] {/,/^}/p" "$sheet" | sed -n 's/^ *--bg: *#\([0-9a-fA-F]\{6\}\);.*/\1/p')
  [ -n "$hex" ] && printf 'srgb(%d,%d,%d)' "0x${hex:0:2}" "0x${hex:2:2}" "0x${hex:4:2}"
}

# shot WINDOW NAME: a screenshot of the window; prints its colour when it is of one colour.
shot() {
  import -window "$1" "$run/$2.png" || return 1
  [ "$(convert "$run/$2.png" -format '%k' info:)" = 1 ] || { echo "several colours"; return 0; }
  convert "$run/$2.png" -format '%[pixel:p{0,0}]' info:
}

# start THEME: the program with that theme and the mini timer on, its pages held for 30 s: the
# windows and their screenshots take a few seconds on an idle machine, and the hold leaves room
# for one several times busier (a page that drew first is told apart below, not taken as a pass).
start() {
  run="$out/$1"
  fresh_profile "$run"
  printf '{"theme": "%s", "mini_visible": true}' "$1" >"$run/data/settings.json"
  HL_FIXTURE_HOLD_PAGES=30 "$prog" >"$run/stdout" 2>"$run/stderr" &
  pid=$!
  main=$(window_id 20 --onlyvisible --name '^Hourloom .* — by ') || fail "$1: main window not shown"
}

# Screenshots taken while no page has run a line are of the shell's colour alone.
before_pages() {
  ! grep -q '"what":"visibility"' "$run/stdout" || fail "$1: a page drew before the screenshots (machine too slow?)"
}

stop() {
  kill "$pid"
  wait "$pid" 2>/dev/null
  pid=""
}

start_wm "$out/openbox.log" || fail "the window manager did not come up"

dark=$(sheet_bg dark)
[ -n "$dark" ] || fail "no --bg for the dark theme in $sheet"
start dark
mini=$(window_id 20 --onlyvisible --name '^Hourloom · Mini$') || fail "dark: mini timer not shown"
main_colour=$(shot "$main" main)
mini_colour=$(shot "$mini" mini)
before_pages dark
[ "$main_colour" = "$dark" ] || fail "dark: main window before its page is $main_colour, not $dark"
[ "$mini_colour" = "$dark" ] || fail "dark: mini timer before its page is $mini_colour, not $dark"
stop

# The light theme keeps the light colour the main window always started in.
start light
main_colour=$(shot "$main" main)
before_pages light
[ "$main_colour" = "srgb(245,246,254)" ] || fail "light: main window before its page is $main_colour"
stop
echo "first paint: dark $dark, light srgb(245,246,254)"
