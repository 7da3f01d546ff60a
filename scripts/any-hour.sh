#!/usr/bin/env bash
# Runs the browser and desktop tests (ctest label "nosan") with the wall clock
# set to eight moments spread over a day, to show that no test depends on the
# hour it runs at. Run by hand after scripts/test.sh has built build/:
#   scripts/any-hour.sh [PARALLEL]
# Only the wall clock moves: libfaketime's monotonic clock would stop every
# timed wait on a condition variable (the tracker's one-second tick among
# them), which no real machine does.
set -uo pipefail
cd "$(dirname "$0")/../build"
parallel="${1:-4}"
moments=("2026-12-14 23:50:00" "2026-12-15 00:30:00" "2026-12-15 03:00:00" "2026-12-15 06:00:00"
  "2026-12-15 09:00:00" "2026-12-15 12:00:00" "2026-12-15 17:55:00" "2026-12-15 20:30:00")
failed=0
for moment in "${moments[@]}"; do
  log="any-hour-${moment//[ :]/_}.log"
  FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f "@$moment" \
    ctest -L nosan -E report_office_convert --parallel "$parallel" --output-on-failure >"$log" 2>&1
  rc=$?
  echo "$moment UTC: $(grep -E 'tests passed' "$log") (log: build/$log)"
  [ "$rc" -eq 0 ] || failed=1
done
exit "$failed"
