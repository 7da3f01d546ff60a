#!/usr/bin/env bash
# Sets up the machine, builds Hourloom and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# A folder of its own: the tests' build/ keeps its tests whichever script ran first.
scripts/build.sh build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHL_TESTS=OFF
exec build-run/hourloom "$@"
