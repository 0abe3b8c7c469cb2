#!/usr/bin/env bash
# with_release_sites.sh HOST-TOOLS CERTIFICATES-DIR WORK COMMAND...: runs COMMAND (the Windows
# road's test under Wine) while two local release sites of the host build serve a sample
# release 2.6.3 beside it, each through a tunnel on a free port of its own: the one the
# Windows dev build reaches by itself, its port in LUMIVANE_DEV_SITE_PORT, and one whose
# firmware.bin arrives damaged, its port in LUMIVANE_DAMAGED_SITE_PORT. Both stop when
# COMMAND ends.
set -euo pipefail
tools=$1 certificates=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
"$tools/lumivane-kitgen" --version 2.6.3 --app-size 32768 --out "$work/release" >/dev/null

pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop EXIT

# Starts a site with the given arguments; the port it listens on lands in site_port.
site_port=
start_site() {
  local output=$1
  shift
  "$tools/lumivane-release-site" --root "$work/release/site" --certificates "$certificates" "$@" >"$output" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -q '^listening on ' "$output"; then
      site_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$output" | head -1)
      return 0
    fi
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "lumivane-release-site did not start:" >&2
  cat "$output" >&2
  return 1
}

start_site "$work/site.log" --tunnel 0
export LUMIVANE_DEV_SITE_PORT=$site_port
start_site "$work/damaged-site.log" --tunnel 0 --fault bad-digest
export LUMIVANE_DAMAGED_SITE_PORT=$site_port
"$@"
