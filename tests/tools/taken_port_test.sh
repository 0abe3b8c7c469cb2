#!/usr/bin/env bash
# The dev servers own their port: a second copy on a taken port exits 1 and says so, and the
# first one keeps serving every request alone.
# usage: taken_port_test.sh BIN_DIR WORK_DIR
set -uo pipefail
bin="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
failures=0
pids=()

stop_all() {
  for pid in "${pids[@]+"${pids[@]}"}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  pids=()
}
trap stop_all EXIT

fail() {
  failures=$((failures + 1))
  echo "FAIL $*"
}

# start NAME PROGRAM ARGS...: starts a server in the background.
start() {
  local name="$1"; shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
}

# listening NAME: waits for the last started server's "listening on" line and prints what
# follows it (nothing when the server ended or never said it).
listening() {
  local name="$1" pid="${pids[-1]}" line
  for _ in $(seq 1200); do
    line="$(grep -m1 '^listening on ' "$work/$name.out")"
    if [[ -n "$line" ]]; then echo "${line#listening on }"; return; fi
    kill -0 "$pid" 2>/dev/null || return
    sleep 0.05
  done
}

# second_refused NAME ADDRESS PROGRAM ARGS...: a second server on a taken port ends by
# itself with exit 1 and names the address on standard error.
second_refused() {
  local name="$1" address="$2"; shift 2
  timeout 20 "$@" >"$work/$name.out" 2>"$work/$name.err"
  local status=$?
  [[ $status -eq 1 ]] || fail "$name: exit $status, expected 1; it said: $(cat "$work/$name.out" "$work/$name.err")"
  grep -q "cannot listen on $address" "$work/$name.err" || fail "$name: no clear refusal: $(cat "$work/$name.err")"
  ! grep -q '^listening on ' "$work/$name.out" || fail "$name: listens beside the first one"
}

# The virtual module with a fixed --listen.
start module-1 "$bin/lumivane-virtual-module" --listen 127.0.0.1:0
url="$(listening module-1)"
if [[ "$url" =~ ^rfc2217://(127\.0\.0\.1:[0-9]+)$ ]]; then
  address="${BASH_REMATCH[1]}"
  second_refused module-2 "$address" "$bin/lumivane-virtual-module" --listen "$address"
  kill -0 "${pids[0]}" 2>/dev/null || fail "the first virtual module ended: $(cat "$work/module-1.err")"
else
  fail "the first virtual module did not start: $(cat "$work/module-1.out" "$work/module-1.err")"
fi
stop_all

# The release site on a free port; a second one is refused there, whether the port comes as
# --port or, as the programs that fetch take it, in LUMIVANE_DEV_SITE_PORT; a fetch then
# meets only the first site.
if [[ -x "$bin/lumivane-release-site" ]]; then
  "$bin/lumivane-kitgen" --version 2.6.3 --out "$work/release" >/dev/null || fail "kitgen"
  start site-1 "$bin/lumivane-release-site" --root "$work/release/site" --port 0
  site="$(listening site-1)"
  if [[ "$site" =~ ^127\.0\.0\.1:([0-9]+)$ ]]; then
    port="${BASH_REMATCH[1]}"
    second_refused site-2 "$site" "$bin/lumivane-release-site" --root "$work/release/site" --port "$port" --fault status:500
    second_refused site-3 "$site" env LUMIVANE_DEV_SITE_PORT="$port" \
      "$bin/lumivane-release-site" --root "$work/release/site" --fault status:500
    LUMIVANE_DEV_SITE_PORT="$port" "$bin/lumivane-fetch" --cache "$work/cache" >"$work/fetch.out" 2>"$work/fetch.err"
    [[ $? -eq 0 && "$(tail -n 1 "$work/fetch.out")" == "OK 2.6.3 "* ]] ||
      fail "fetch from the first site: $(cat "$work/fetch.err")"
  else
    fail "the first release site did not start: $(cat "$work/site-1.out" "$work/site-1.err")"
  fi
  stop_all
fi

((failures)) || echo "ok   a second server on a taken port is refused"
exit $((failures > 0))
