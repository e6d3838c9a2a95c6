#!/usr/bin/env bash
# Runs the built Veltra under Xvfb with openbox and a tint2 panel (for the tray) and takes two pictures:
#   app_wizard.png            an empty profile: the first-run wizard
#   app_settings_synced.png   a configured profile against the stand-in node, after files moved
#                             both ways, with the settings window opened from the tray menu
# Usage: scripts/shell_screenshots.sh [build-dir]   (pictures land in <build-dir>/screenshots/app)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
veltra="$build/src/veltra"
standin="$build/standin"
out="$build/screenshots/app"
mkdir -p "$out"
work="$(mktemp -d "${TMPDIR:-/tmp}/veltra-shots.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/scripts/x_desktop.sh"
start_x_desktop "$work"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts Veltra in the profile folder $1; its pid goes to $veltra_pid.
start_veltra() {
  local profile="$1"
  mkdir -p "$profile/home" "$profile/config/Veltra" "$profile/data"
  HOME="$profile/home" XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" \
    PATH="$standin:$PATH" "$veltra" >"$profile/veltra.out" 2>&1 &
  veltra_pid=$!
  pids+=("$veltra_pid")
}

stop_veltra() {
  kill -TERM "$veltra_pid"
  local status=0
  wait "$veltra_pid" || status=$?
  echo "veltra exited with status $status"
}

wait_for() { # seconds, command…
  local limit=$1; shift
  for _ in $(seq $((limit * 5))); do "$@" && return 0; sleep 0.2; done
  echo "timed out waiting for: $*" >&2
  return 1
}

# The main window, not the tray icon (which carries the same name).
window_shown() {
  local w g
  for w in $(xdotool search --onlyvisible --name '^Veltra$' 2>/dev/null); do
    g="$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')"
    [ "${g%x*}" -gt 100 ] 2>/dev/null && return 0
  done
  return 1
}

# 1. The wizard of a fresh profile.
start_veltra "$work/empty"
wait_for 20 window_shown
sleep 1
import -window root "$out/app_wizard.png"
stop_veltra

# 2. A configured profile: node made by the stand-in, files on both sides, then the settings.
profile="$work/configured"
port="$(free_port)"
node="$profile/node"
sync="$profile/sync"
mkdir -p "$sync/Photos" "$profile/config/Veltra"
"$standin/tahoe" create-client --introducer=pb://screenshot@127.0.0.1:1/introducer \
  --webport="tcp:$port:interface=127.0.0.1" "$node" >/dev/null
echo "Quarterly figures" >"$sync/report.txt"
echo "holiday" >"$sync/Photos/beach.jpg"
cat >"$profile/config/Veltra/settings.json" <<JSON
{"local_directory": "$sync", "gateway_url": "http://127.0.0.1:$port", "tahoe_folder": "Veltra",
 "gateway_data_dir": "$node", "auto_start_gateway": true, "sync_interval_seconds": 2,
 "introducer_furl": "pb://screenshot@127.0.0.1:1/introducer", "shares_needed": 1, "shares_happy": 1, "shares_total": 2}
JSON
start_veltra "$profile"
root_cap() { sed -n 's/^tahoe: //p' "$node/private/aliases" 2>/dev/null | head -n1; }
has_alias() { [ -n "$(root_cap)" ]; }
wait_for 60 has_alias
folder="http://127.0.0.1:$port/uri/$(root_cap)/Veltra"
uploaded() { curl -sf "$folder/report.txt" >/dev/null; }
wait_for 60 uploaded
curl -sf -X PUT --data-binary "Written on another machine" "$folder/notes%20from%20laptop.txt" >/dev/null
wait_for 60 test -f "$sync/notes from laptop.txt"
sleep 3

# Open the tray menu and choose "Settings…" (the first line is disabled; two steps down).
tray_icon() {
  local w g
  for w in $(xdotool search --classname veltra 2>/dev/null); do
    g="$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')"
    if [ "${g%x*}" -le 64 ] 2>/dev/null; then echo "$w"; return 0; fi
  done
  return 1
}
wait_for 20 tray_icon >/dev/null
xdotool mousemove --window "$(tray_icon)" 8 8 click 1
sleep 1
xdotool key Down Down Return
wait_for 20 window_shown
sleep 1
import -window root "$out/app_settings_synced.png"
stop_veltra
echo "Pictures in $out"
