#!/usr/bin/env bash
# Sets up the machine, builds everything twice (plain, and with Address- and
# UndefinedBehaviorSanitizer) and runs every test with ctest in both builds;
# then builds the tracker, app, db, util and win test programs a third time
# with ThreadSanitizer and runs each of them whole, in one process.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs="$(nproc)"
# HL_TESTS is named even though it is the default: a folder configured
# without the tests keeps that in its cache. ctest fails when it finds none.
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHL_WERROR=ON -DHL_TESTS=ON
(cd build && ctest --output-on-failure --no-tests=error --parallel "$jobs")

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DHL_SANITIZE=ON -DHL_WERROR=ON -DHL_TESTS=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --no-tests=error --parallel "$jobs" -LE nosan)

# ctest runs one test per process; the whole programs also show what tests
# (and threads) left behind for the next test of the same process.
tsan_programs=(test_tracker test_app test_db test_util test_win)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHL_TSAN=ON -DHL_WERROR=ON \
  -DHL_TESTS=ON -DHL_BENCH=OFF >/dev/null
cmake --build build-tsan --parallel "$jobs" --target "${tsan_programs[@]}"
for program in "${tsan_programs[@]}"; do
  echo "== $program (ThreadSanitizer, whole program)"
  TZ=UTC TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build-tsan/$program" --gtest_brief=1
done
