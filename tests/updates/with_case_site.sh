#!/usr/bin/env bash
# with_case_site.sh CASE-SITE CERTIFICATES-DIR COMMAND...: runs COMMAND (a Windows test under
# Wine) while lumivane-transport-case-site serves the transport table beside it, with its
# tunnel ports in LUMIVANE_CASE_SITE_PORTS. The site ends when its standard input closes.
set -euo pipefail
site=$1 certificates=$2
shift 2
work=$(mktemp -d)
mkfifo "$work/input"
"$site" "$certificates" <"$work/input" >"$work/output" &
pid=$!
exec 8>"$work/input"
stop() {
  exec 8>&-
  wait "$pid" || true
  rm -rf "$work"
}
trap stop EXIT
for _ in $(seq 100); do
  grep -q '^ports ' "$work/output" && break
  kill -0 "$pid" 2>/dev/null || { echo "lumivane-transport-case-site did not start" >&2; exit 1; }
  sleep 0.1
done
LUMIVANE_CASE_SITE_PORTS=$(sed -n 's/^ports //p' "$work/output")
[[ -n "$LUMIVANE_CASE_SITE_PORTS" ]] || { echo "lumivane-transport-case-site printed no ports" >&2; exit 1; }
export LUMIVANE_CASE_SITE_PORTS
"$@"
