#!/usr/bin/env bash
# Runs the access-denial cases of a test program as a user whom file permissions bind. Root
# passes every permission check, so in a run as root (CI's) a file cannot be made unreadable
# and those cases skip themselves: here they run again as "nobody", in a temporary folder of
# that user's own. A case that still skips fails this run, so the denied paths are taken.
# usage: unprivileged_run.sh PROGRAM GTEST_FILTER
set -uo pipefail
program="$1"
filter="$2"

# Under /tmp, not in the build folder: that may lie in a home folder closed to others (/root).
work="$(mktemp -d /tmp/lumivane-unprivileged-XXXXXX)" || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

if [[ $(id -u) -eq 0 ]]; then
  user=nobody
  group="$(id -gn "$user")" || { echo "FAIL no user '$user' to run the cases as"; exit 1; }
  command -v setpriv >/dev/null || { echo "FAIL setpriv (util-linux) is missing"; exit 1; }
  # A copy the user can execute, whatever the permissions along the build folder's path.
  cp "$program" "$work/program"
  chmod 755 "$work" "$work/program"
  chown "$user:$group" "$work/tmp"
  run=(setpriv --reuid="$user" --regid="$group" --clear-groups --inh-caps=-all
       env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/tmp" TMPDIR="$work/tmp" "$work/program")
  echo "as $(setpriv --reuid="$user" --regid="$group" --clear-groups id)"
else
  run=(env TMPDIR="$work/tmp" "$program")
  echo "as $(id)"
fi

output="$(cd "$work/tmp" && "${run[@]}" --gtest_filter="$filter" --gtest_color=no 2>&1)"
status=$?
echo "$output"
if [[ $status -ne 0 ]]; then
  echo "FAIL $filter: exit $status"
  exit 1
fi
if grep -q '^\[  SKIPPED \]' <<<"$output"; then
  echo "FAIL $filter: cases skipped although the run is unprivileged"
  exit 1
fi
if ! grep -qE '^\[  PASSED  \] [1-9][0-9]* test' <<<"$output"; then
  echo "FAIL $filter: no case ran"
  exit 1
fi
