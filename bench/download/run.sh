#!/usr/bin/env bash
# Benchmark of the release download: a full fetch of a 24 MiB release from the local
# release site against curl fetching the same bytes, and the fetch's peak memory.
# usage: bench/download/run.sh [BUILD_DIR]   (a dev-preset build; default: build)
set -euo pipefail
build="${1:-build}"
bin="$build/bin"
work="$(mktemp -d)"
site_pid=""
cleanup() {
  [[ -n "$site_pid" ]] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/download_bench" make-site "$work"
"$bin/lumivane-release-site" --root "$work/site" >"$work/site.log" 2>&1 &
site_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/site.log" && break
  sleep 0.05
done
grep -q '^listening on ' "$work/site.log" || { cat "$work/site.log"; exit 1; }
"$bin/download_bench" measure "$work"
