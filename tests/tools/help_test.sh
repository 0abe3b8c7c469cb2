#!/usr/bin/env bash
# Every program the build makes (PROGRAM_LIST: one path a line, written from the build's
# targets), so that a new program cannot slip past. Each one answers --help: its usage on
# standard output, nothing on standard error, exit 0 at once; it starts no work and writes no
# file. The lumivane-* programs, which users and publishers run, also:
# - give their usage for -h too, and for both after other arguments, beginning "usage: PROGRAM";
# - refuse an unknown option, and each malformed command line of the table below, with exit 2
#   and one line on standard error that names the program, nothing on standard output, and
#   nothing written either.
# The test programs answer in GoogleTest's words.
# Each run starts in an empty folder of its own, with the temporary, home and data folders
# empty ones beside it and no display; every one of them must still be empty afterwards.
# usage: help_test.sh PROGRAM_LIST WORK_DIR
set -uo pipefail
list="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
failures=0
# Long enough for a Qt program to start on a loaded machine; far too short for any benchmark.
limit=60

fail() {
  failures=$((failures + 1))
  echo "FAIL $*"
}

declare -A path_of=()
# run PROGRAM ARG...: runs it in a fresh sandbox; leaves $status, $work/out and $work/err.
run() {
  local program="$1"
  shift
  local sandbox="$work/sandbox"
  rm -rf "$sandbox"
  mkdir -p "$sandbox/cwd" "$sandbox/tmp" "$sandbox/home"
  (cd "$sandbox/cwd" &&
    env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$sandbox/tmp" HOME="$sandbox/home" LOCALAPPDATA="$sandbox/home" \
      timeout "$limit" "${path_of[$program]}" "$@" >"$work/out" 2>"$work/err")
  status=$?
  if [[ $status -eq 124 ]]; then
    fail "$program $*: still running after $limit s (it does its work instead of answering)"
  fi
  local written
  written="$(cd "$sandbox" && find . -mindepth 2 | head -n 5)"
  [[ -z "$written" ]] || fail "$program $*: wrote $(tr '\n' ' ' <<<"$written")"
}

# expect_refusal PROGRAM TEXT ARG...: exit 2 and one line on standard error that begins with
# the program's name and contains TEXT.
expect_refusal() {
  local program="$1" text="$2"
  shift 2
  run "$program" "$@"
  [[ $status -eq 2 ]] || fail "$program $*: exit $status, expected 2"
  [[ ! -s "$work/out" ]] || fail "$program $*: wrote to standard output: $(head -n 3 "$work/out")"
  local lines
  lines=$(wc -l <"$work/err")
  if [[ "$program" == lumivane-installer ]]; then
    # The installer's own command line puts its usage line above the error, as it always has.
    ((lines == 2)) && [[ "$(head -n 1 "$work/err")" == "usage: $program "* ]] ||
      fail "$program $*: not the usage line and one error line: $(cat "$work/err")"
  else
    ((lines == 1)) || fail "$program $*: $lines lines on standard error, expected one: $(cat "$work/err")"
  fi
  local last
  last="$(tail -n 1 "$work/err")"
  [[ "$last" == "$program: "* ]] || fail "$program $*: the refusal does not name the program: '$last'"
  [[ "$last" == *"$text"* ]] || fail "$program $*: the refusal does not mention '$text': '$last'"
}

programs=()
while IFS= read -r path; do
  [[ -z "$path" ]] && continue
  [[ -f "$path" && -x "$path" ]] || { fail "$path: listed by the build but not there (build first)"; continue; }
  program="$(basename "$path")"
  path_of[$program]="$path"
  programs+=("$program")
done <"$list"
((${#programs[@]} > 0)) || { echo "FAIL no program in $list"; exit 1; }

for program in "${programs[@]}"; do
  before=$failures
  if [[ "$program" == lumivane-* ]]; then
    calls=("--help" "-h" "--no-such-option --help" "out -h")
  else
    # GoogleTest's help option; it takes "-h" for an argument of the tests, as it takes any.
    calls=("--help")
  fi
  for arguments in "${calls[@]}"; do
    read -r -a words <<<"$arguments"
    run "$program" "${words[@]}"
    [[ $status -eq 0 ]] || fail "$program $arguments: exit $status"
    if [[ "$program" == lumivane-* ]]; then
      [[ "$(head -n 1 "$work/out")" == "usage: $program"* ]] ||
        fail "$program $arguments: first line of standard output '$(head -n 1 "$work/out")'"
    fi
    [[ $(wc -l <"$work/out") -ge 3 ]] || fail "$program $arguments: the usage says no more than the synopsis"
    [[ ! -s "$work/err" ]] || fail "$program $arguments: wrote to standard error: $(head -n 3 "$work/err")"
  done
  [[ "$program" == lumivane-* ]] && expect_refusal "$program" "--no-such-option" --no-such-option
  ((failures > before)) || echo "ok   $program"
done

# Malformed command lines: PROGRAM, then what the refusal must mention, then the arguments.
# A program that this build does not make is passed over.
while IFS='|' read -r program text arguments; do
  [[ -z "$program" || "$program" == \#* ]] && continue
  [[ -n "${path_of[$program]:-}" ]] || continue
  read -r -a words <<<"$arguments"
  before=$failures
  expect_refusal "$program" "$text" "${words[@]+"${words[@]}"}"
  ((failures > before)) || echo "ok   $program $arguments"
done <<'EOF'
lumivane-bench-soak|abc|--seed abc
lumivane-bench-soak|--sed|--sed 3
lumivane-bench-soak|--installs|--installs 1
lumivane-bench-soak|--seed|--seed
lumivane-bench-window|--lines|--lines 0
lumivane-bench-window|5000|5000
lumivane-bench-kit|7|7
lumivane-bench-download|make-site|make-site
lumivane-kitgen|--out|--version 2.6.3
lumivane-kitgen|12x|--out release --app-size 12x
lumivane-kitgen|--tiny-segments|--out release --tiny-segments=yes
lumivane-kit-check|folder|
lumivane-kit-check|2|kit other
lumivane-fetch|--cache|
lumivane-fetch|2.6|--cache cache --minimum-version 2.6
lumivane-release-site|--root|
lumivane-release-site|no-such-fault|--root site --fault no-such-fault
lumivane-fuzz-seeds|OUT|
lumivane-fuzz-seeds|2|seeds more
lumivane-window-shots|DIR|
lumivane-window-drive|--minutes|--minutes 0
lumivane-window-drive|unexpected|now
lumivane-virtual-module|--flash-size|--flash-size 3
lumivane-installer|--report|--report
EOF

exit $((failures > 0))
