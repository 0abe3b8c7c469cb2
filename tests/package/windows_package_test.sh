#!/usr/bin/env bash
# windows_package_test.sh CHECK OBJDUMP PACKAGE-ZIP WORK WINE-RUN: the Windows package as a user
# gets it: the ZIP unpacked into a folder whose path holds Cyrillic letters and a space, with
# everything the program needs in it, every DLL import in it or Windows' own (CHECK, the
# import check), and the program started from there under Wine: its self-test passes and
# writes its report beside it.
set -euo pipefail
check=$1 objdump=$2 zip=$3 work=$4 wine_run=$5
fail() { echo "windows_package_test.sh: $*" >&2; exit 1; }

rm -rf "$work"
folder="$work/Мои программы"
mkdir -p "$folder"
(cd "$folder" && cmake -E tar xf "$zip")
package="$folder/$(basename "$zip" .zip)"
[[ -d $package ]] || fail "$zip holds no folder $(basename "$package")"

for needed in lumivane-installer.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
              styles/qwindowsvistastyle.dll translations/qtbase_ru.qm libstdc++-6.dll libgcc_s_seh-1.dll \
              libwinpthread-1.dll hardware-check.md licenses/qt6-base/LGPL-3 licenses/esptool-js/LICENSE; do
  [[ -s $package/$needed ]] || fail "the package lacks $needed"
done
cmake -DOBJDUMP="$objdump" -DFOLDER="$package" -P "$check"

# Started from its folder, as Explorer starts it.
report="$folder/отчёт самопроверки.json"
(cd "$package" && "$wine_run" ./lumivane-installer.exe --self-test --report "$report") ||
  fail "the self-test of the unpacked package failed"
grep -q '"ok": true' "$report" || fail "the self-test's report does not say ok: $(cat "$report")"
echo "the package in $package passed its self-test"
