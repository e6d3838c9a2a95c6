#!/usr/bin/env bash
# Renders every Veltra screen and the tray menu under Xvfb, with openbox as the window manager
# and tint2 as the panel and tray host, once in a light and once in a dark desktop appearance:
# <out>/light/*.png and <out>/dark/*.png (out defaults to <build>/screenshots).
#
# Veltra takes its palette from the platform. Qt 6.4 on X11 reads a desktop's colours through
# its KDE platform theme (the colour scheme in kdeglobals), so the dark run gives Qt the Breeze
# Dark scheme that way, as a KDE desktop set to dark would; the light run uses Qt's defaults.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELTRA_BUILD_DIR:-$here/build}"
out="${1:-$build/screenshots}"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target veltra_screenshots -j2
tool="$build/tools/screenshots/veltra_screenshots"

work="$(mktemp -d "${TMPDIR:-/tmp}/veltra-screens.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/scripts/x_desktop.sh"
start_x_desktop "$work"

mkdir -p "$work/dark/config"
cat >"$work/dark/config/kdeglobals" <<'KDE'
[General]
ColorScheme=BreezeDark

[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=252,252,252
ForegroundInactive=161,169,177

[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=252,252,252

[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=252,252,252

[Colors:View]
BackgroundNormal=35,38,41
BackgroundAlternate=49,54,59
ForegroundNormal=252,252,252
ForegroundInactive=161,169,177
ForegroundLink=29,153,243
ForegroundVisited=155,89,182

[Colors:Window]
BackgroundNormal=49,54,59
BackgroundAlternate=35,38,41
ForegroundNormal=252,252,252
ForegroundInactive=161,169,177
KDE

status=0
mkdir -p "$out/light" "$out/dark"
QT_QPA_PLATFORM=xcb "$tool" "$out/light" || status=$?
QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=kde KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true \
  XDG_CONFIG_HOME="$work/dark/config" "$tool" "$out/dark" || status=$?
echo "Screenshots in $out/light and $out/dark"
exit $status
