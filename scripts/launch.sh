#!/usr/bin/env bash
# Starts the built Veltra. With a real `tahoe` on the PATH it runs as a user would run it;
# without one it runs against the project's stand-in node in a throw-away profile.
# The terminal shows one line per transfer and per change of state; the debug log goes to
# its file (named below), and to the terminal too with --verbose or VELTRA_VERBOSE=1.
# Usage: scripts/launch.sh [build-dir] [--verbose]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
shift || true
veltra="$build/src/veltra"
standin_dir="$build/standin"

if [ ! -x "$veltra" ]; then
  echo "No Veltra program at $veltra; build it first (bash scripts/run.sh)." >&2
  exit 1
fi

if command -v tahoe >/dev/null 2>&1; then
  echo "Starting Veltra with the Tahoe-LAFS node at $(command -v tahoe)."
  echo "  debug log:    ${XDG_DATA_HOME:-$HOME/.local/share}/Veltra/veltra.log (--verbose shows it here)"
  exec "$veltra" "$@"
fi

if [ ! -x "$standin_dir/tahoe" ]; then
  echo "No tahoe on the PATH and no stand-in node at $standin_dir/tahoe." >&2
  exit 1
fi

profile="$(mktemp -d "${TMPDIR:-/tmp}/veltra-try.XXXXXX")"
export HOME="$profile/home"
export XDG_CONFIG_HOME="$profile/config"
export XDG_DATA_HOME="$profile/data"
export PATH="$standin_dir:$PATH"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Veltra" "$XDG_DATA_HOME"
# Only the interval is set beforehand, so a newcomer sees files move within seconds; the wizard
# fills in everything else.
printf '{"sync_interval_seconds": 5}\n' >"$XDG_CONFIG_HOME/Veltra/settings.json"
chmod 600 "$XDG_CONFIG_HOME/Veltra/settings.json"

cat <<MSG
No tahoe on the PATH: Veltra runs against the stand-in node ($standin_dir/tahoe)
in a throw-away profile under $profile
  settings:     $XDG_CONFIG_HOME/Veltra/settings.json
  node folder:  $XDG_DATA_HOME/Veltra/node
  sync folder:  $HOME/Veltra (the wizard's suggestion)
  debug log:    $XDG_DATA_HOME/Veltra/veltra.log (--verbose shows it here too)
The wizard accepts any introducer FURL, for example pb://try@127.0.0.1:1/introducer.
Drop files into the sync folder and watch them move (this profile syncs every 5 seconds).
Quit from the tray icon or with Ctrl+C;
the profile stays for a look afterwards (rm -rf "$profile" removes it).
Below: one line per transfer and per change of state.
MSG
exec "$veltra" "$@"
