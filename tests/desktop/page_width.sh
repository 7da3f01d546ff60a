#!/usr/bin/env bash
# The program's own pages in its own web engine (WebKitGTK), run under xvfb-run:
# page_width.sh PROGRAM OUTPUT_FOLDER PROBE_SCRIPTS (files joined by ":", loaded in that order).
# The probe (page_width.js, after the Settings check of tests/ui/settings_fit.js) fills the data with long names and goes through every page and the
# dialogs that list them, at 1180x760 and 920x620, in English and Bangla; this script brings up a
# program with a long name for the apps lists while work runs, sets the
# window's size when asked, takes a screenshot of each pose into the output folder, measures the
# contrast of the hand-added mark from two screenshots, and fails on each problem the probe reports. Chromium lays some controls out differently (a choice's
# longest option), so the browser tests alone would not see what this engine does.
set -u
prog="$1"
out="$2"
probe="$3"
. "$(dirname "$0")/lib.sh"
fresh_profile "$out"

wm=""
pid=""
app=""
trap 'stop_started "$pid" "$app" "$wm"' EXIT
fail() {
  echo "FAIL: $*"
  show_logs "$out" 40 stdout stderr
  exit 1
}

start_wm "$out/openbox.log" || fail "the window manager did not come up"
# The probe seeds today's sessions an hour or two before now: the clock starts at a fixed
# mid-morning in a fixed zone, so the test checks the same views at whatever hour it runs.
# Only the wall clock moves (a faked monotonic clock stops timed waits).
faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -1)
[ -n "$faketime_lib" ] || fail "libfaketime is not installed"
TZ=Asia/Dhaka LD_PRELOAD="$faketime_lib" FAKETIME="@2026-03-10 10:30:00" FAKETIME_DONT_FAKE_MONOTONIC=1 \
  HL_PROBE_SCRIPT="$probe" HL_PROBE_OUT="$out" "$prog" >"$out/stdout" 2>"$out/stderr" &
pid=$!
# Budgets follow progress: each step may take long on a busy machine, and a step that never ends
# shows as reports that stop coming.
main=$(window_id 180 --onlyvisible --name '^Hourloom .* — by ') || fail "main window not shown"

# Follows the probe's reports as they come, one JSON line each; it is stuck when none comes for
# QUIET seconds (the longest step, the seeding with the tracker's first look at the long-named
# program, takes seconds on an idle machine).
QUIET=300
seen=0
finished=""
last="(none yet)"
deadline=$((SECONDS + QUIET))
while [ -z "$finished" ]; do
  mapfile -t lines <"$out/stdout"
  for ((; seen < ${#lines[@]}; seen++)); do
    line=${lines[$seen]}
    last=$line
    deadline=$((SECONDS + QUIET))
    case "$line" in
      *'"what":"track"'*)
        # A program whose file name and window title are long, in front while work runs.
        mkdir -p "$out/bin"
        cp "$(command -v xterm)" "$out/bin/Landesvermessungsamt-Koordinatentransformationswerkzeug"
        "$out/bin/Landesvermessungsamt-Koordinatentransformationswerkzeug" \
          -T "Abstimmungsprotokoll $(printf 'Brückenbauwerksprüfung%.0s' 1 2 3 4 5)" >/dev/null 2>&1 &
        app=$! ;;
      *'"what":"tracked"'*)
        stop_started "$app"
        app="" ;;
      *'"what":"pose"'*)
        shot=$(sed -n 's/.*"data":"\([A-Za-z0-9-]*\)".*/\1/p' <<<"$line")
        # The probe waits for the screenshot (SHOT.taken) before it changes what is shown.
        if [ -n "$shot" ]; then
          import -window "$main" "$out/$shot.png"
          touch "$out/$shot.taken"
        fi ;;
      *'"what":"mark"'*|*'"what":"mark-bare"'*)
        # "NAME X Y WIDTH HEIGHT": the mark as drawn, then made transparent; the second measures.
        read -r name box <<<"$(sed -n 's/.*"data":"\([^"]*\)".*/\1/p' <<<"$line")"
        # Each screenshot is marked as taken (NAME-drawn.taken, NAME-bare.taken): the probe waits
        # for it before it changes what is shown.
        case "$line" in
          *'"what":"mark"'*)
            import -window "$main" -depth 8 "$out/$name-drawn.ppm"
            touch "$out/$name-drawn.taken" ;;
          *)
            import -window "$main" -depth 8 "$out/$name-bare.ppm"
            touch "$out/$name-bare.taken"
            # shellcheck disable=SC2086 # the box's four numbers
            ratio=$(python3 "$(dirname "$0")/mark_contrast.py" "$out/$name-drawn.ppm" "$out/$name-bare.ppm" $box 2>&1)
            echo "$name $ratio" >>"$out/marks.txt"
            # The pictures stay where the measure failed, to be looked at.
            [[ "$ratio" =~ ^[0-9.]+$ ]] && rm -f "$out/$name-drawn.ppm" "$out/$name-bare.ppm" ;;
        esac ;;
      *'"what":"resize"'*)
        size=$(sed -n 's/.*"data":\[\([0-9]*\),\([0-9]*\)\].*/\1 \2/p' <<<"$line")
        # shellcheck disable=SC2086 # width and height
        xdotool windowsize "$main" $size ;;
      *'"what":"done"'*) finished=1 ;;
      *'"what":"error"'*) fail "the probe stopped: $line" ;;
    esac
  done
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  [ "$SECONDS" -lt "$deadline" ] || fail "the probe made no progress for $QUIET s after: $last"
  sleep 0.1
done

rounds=$(grep -F '"what":"round"' "$out/stdout")
[ "$(grep -c . <<<"$rounds")" = 4 ] || fail "expected four rounds (two sizes, two languages): $rounds"
grep -qF '"height":620,"lang":"bn"' <<<"$rounds" || fail "no round at 920x620: $rounds"
bad=$(grep -vF '"problems":[]' <<<"$rounds")
[ -z "$bad" ] || fail "what does not fit:
$bad"
# The hand-added mark reads at 4.5:1 in light, dark and aurora, in each round.
[ "$(grep -c . "$out/marks.txt" 2>/dev/null)" = 12 ] || fail "expected twelve measures of the hand-added mark: $(cat "$out/marks.txt" 2>/dev/null)"
weak=$(awk '!($2 ~ /^[0-9.]+$/ && $2 >= 4.5)' "$out/marks.txt")
[ -z "$weak" ] || fail "the hand-added mark reads below 4.5:1 at its strongest pixel:
$weak"
echo "page width: every page and dialog fits at 1180x760 and 920x620, in English and Bangla; the hand-added mark reads at 4.5:1"
