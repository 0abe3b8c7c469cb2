#!/usr/bin/env bash
# lumivane-bench-esp's command line, without measuring anything: --help and -h print the
# usage on standard output and exit 0 at once; a refused command line gets one line on
# standard error, nothing on standard output, and exit 2.
# usage: command_line_test.sh PROGRAM
set -uo pipefail
program="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  failures=$((failures + 1))
  echo "FAIL $*"
}

for help in --help -h "--adapter ftdi --help"; do
  # shellcheck disable=SC2086
  timeout 10 "$program" $help >"$work/out" 2>"$work/err"
  status=$?
  [[ $status -eq 0 ]] || fail "$help: exit $status"
  [[ "$(head -n 1 "$work/out")" == "usage: lumivane-bench-esp"* ]] || fail "$help: first line '$(head -n 1 "$work/out")'"
  for said in "--adapter LIST" "(default 115200,460800,921600)" "Targets:" "minutes"; do
    grep -qF -- "$said" "$work/out" || fail "$help: the usage does not say '$said'"
  done
  [[ ! -s "$work/err" ]] || fail "$help: wrote to standard error: $(cat "$work/err")"
done

# Each refused command line, and what its one line must name.
refused=(
  "--no-such-option|--no-such-option"
  "--rates|--rates needs a value"
  "--rates 115200,fast|\"fast\""
  "--rates 115200,,921600|\"\""
  "--adapter pl2303|\"pl2303\""
  "--read-bytes 0|--read-bytes"
  "--read-bytes 4194305|--read-bytes"
  "--write-bytes 12k|--write-bytes"
  "--latency -1|--latency"
  "--flash-timing slow|--flash-timing"
  "--install-rates 921600x|--install-rates"
  "--rates=115200,fast|\"fast\""
  "--adapter --rates 115200|--adapter needs a value"
  "--latency=2 stray|unexpected argument \"stray\""
  "--read-bytes=4096=4096|--read-bytes"
)
for entry in "${refused[@]}"; do
  args="${entry%%|*}"
  named="${entry#*|}"
  # shellcheck disable=SC2086
  timeout 10 "$program" $args >"$work/out" 2>"$work/err"
  status=$?
  [[ $status -eq 2 ]] || fail "$args: exit $status, expected 2"
  [[ $(wc -l <"$work/err") -eq 1 ]] || fail "$args: $(wc -l <"$work/err") lines on standard error: $(cat "$work/err")"
  grep -qF -- "$named" "$work/err" || fail "$args: the error does not name '$named': $(cat "$work/err")"
  [[ "$(head -c 19 "$work/err")" == "lumivane-bench-esp:" ]] || fail "$args: the error does not name the program"
  [[ ! -s "$work/out" ]] || fail "$args: wrote to standard output"
done

((failures == 0)) && echo "ok"
exit $((failures > 0))
