#!/usr/bin/env bash
# with_display.sh WIDTHxHEIGHT COMMAND...: runs COMMAND with a virtual X display of that size
# of its own (Xvfb, on a display number it finds free) and a small window manager on it
# (openbox, when installed: dialogs get title bars), named in DISPLAY and in
# LUMIVANE_WINE_DISPLAY (which wine-run passes on). Both stop when COMMAND ends; exits with
# COMMAND's status.
set -euo pipefail
size=${1:?usage: with_display.sh WIDTHxHEIGHT COMMAND...}
shift
[[ $size =~ ^[0-9]+x[0-9]+$ ]] || { echo "with_display.sh: the size is WIDTHxHEIGHT, not '$size'" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "with_display.sh: Xvfb is missing: run scripts/setup" >&2; exit 1; }

work=$(mktemp -d)
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT

# Xvfb writes the number of the display it took once it accepts connections.
Xvfb -displayfd 5 -screen 0 "${size}x24" -nolisten tcp -noreset 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do
  [[ -s $work/display ]] && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.05
done
if [[ ! -s $work/display ]]; then
  echo "with_display.sh: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -1 "$work/display")"
export LUMIVANE_WINE_DISPLAY=$DISPLAY
if command -v openbox >/dev/null; then
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
fi
status=0
"$@" || status=$?
exit "$status"
