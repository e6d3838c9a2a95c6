#!/usr/bin/env bash
# Renders every Veltra screen under Xvfb (with tint2 as the tray host) into <build>/screenshots.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELTRA_BUILD_DIR:-$here/build}"
out="${1:-$build/screenshots}"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target veltra_screenshots -j2
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" bash -c '
  if command -v tint2 >/dev/null; then tint2 >/dev/null 2>&1 & tray_host=$!; sleep 1; fi
  QT_QPA_PLATFORM=xcb "$0" "$1"; status=$?
  [ -n "${tray_host:-}" ] && kill "$tray_host" 2>/dev/null
  exit $status
' "$build/tools/screenshots/veltra_screenshots" "$out"
echo "Screenshots in $out"
