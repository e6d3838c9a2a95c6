# Sourced by the screenshot scripts: start_x_desktop WORK starts an Xvfb of its own (on a free
# display), openbox as the window manager and tint2 as the panel and tray host, exports DISPLAY,
# and adds their pids to the caller's `pids` array (which its exit trap kills).
start_x_desktop() {
  local work="$1"
  exec 3<>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")"
  openbox >/dev/null 2>&1 &
  pids+=($!)
  tint2 -c /etc/xdg/tint2/tint2rc >/dev/null 2>&1 &
  pids+=($!)
  # The panel is up once it has mapped its window.
  for _ in $(seq 100); do xdotool search --class tint2 >/dev/null 2>&1 && break; sleep 0.1; done
}
