#!/usr/bin/env bash
# Installs what is needed, builds Veltra and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install_deps.sh"
build="${VELTRA_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
if [ -x "$build/src/veltra" ]; then
  exec "$here/scripts/launch.sh" "$build"
fi
echo "Veltra's program is not built yet; the stand-in node is at $build/standin/tahoe."
