#!/usr/bin/env bash
# Sets up the machine, builds Hourloom and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHL_TESTS=OFF
exec build/hourloom "$@"
