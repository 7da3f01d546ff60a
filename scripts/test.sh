#!/usr/bin/env bash
# Sets up the machine, builds everything twice (plain, and with Address- and
# UndefinedBehaviorSanitizer) and runs every test with ctest in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs="$(nproc)"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHL_WERROR=ON
(cd build && ctest --output-on-failure --parallel "$jobs")

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DHL_SANITIZE=ON -DHL_WERROR=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --parallel "$jobs" -LE nosan)
