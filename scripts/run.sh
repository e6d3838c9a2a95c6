#!/usr/bin/env bash
# Installs what is needed, builds only what it runs (the program and the stand-in node, in
# Release, in build-run/) and starts Veltra. scripts/test.sh builds the tests and the rest.
# Usage: scripts/run.sh [--verbose]   (--verbose, or VELTRA_VERBOSE=1, echoes the debug log here)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install_deps.sh"
build="${VELTRA_RUN_BUILD_DIR:-$here/build-run}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target veltra tahoe -j"$(nproc 2>/dev/null || sysctl -n hw.ncpu)"
exec "$here/scripts/launch.sh" "$build" "$@"
