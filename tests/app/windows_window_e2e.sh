#!/usr/bin/env bash
# windows_window_e2e.sh HOST-TOOLS CERTIFICATES-DIR WORK WINE-RUN PACKAGE-ZIP DRIVER TRUST-DEV-CA COM-LINKS
#                       [DRIVER-ARGUMENTS...]
# The window's end-to-end run as Windows code: unpacks the Windows package as a user does,
# into a folder whose path holds Cyrillic letters and a space, puts the test's driver
# (window_windows_e2e.exe) into it, and runs it there under Wine on a virtual display
# (Xvfb, with openbox) while the host build's local release site answers the release host
# through the dev tunnel on a free port and the virtual module plays the board behind COM5 (its
# pseudo-terminal, linked from COM-LINKS/com5) and presses EN 1.5 s after the installer's last
# bootloader command, as a user who follows the log would. The display prefix of wine-run
# trusts the build's dev CA first. LUMIVANE_WINE_DPI (96 unless given) sets the screen's DPI;
# the screen is large enough for the window at that scale.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ -z ${LUMIVANE_WINE_DISPLAY:-} ]]; then
  case ${LUMIVANE_WINE_DPI:-96} in
    96) screen=1280x1024 ;;
    144) screen=1920x1200 ;;  # 1280 x 800 at 150 %
    192) screen=2560x1600 ;;  # 1280 x 800 at 200 %
    *) echo "windows_window_e2e.sh: LUMIVANE_WINE_DPI is 96, 144 or 192" >&2; exit 2 ;;
  esac
  exec bash "$here/../support/with_display.sh" "$screen" bash "$0" "$@"
fi

tools=$1 certificates=$2 work=$3 wine_run=$4 package_zip=$5 driver=$6 trust=$7 com_links=$8
shift 8
rm -rf "$work"
folder="$work/Загрузки пользователя"
mkdir -p "$folder"
(cd "$folder" && cmake -E tar xf "$package_zip")
package="$folder/$(basename "$package_zip" .zip)"
[[ -f $package/lumivane-installer.exe ]] || { echo "windows_window_e2e.sh: $package_zip holds no $(basename "$package")/lumivane-installer.exe" >&2; exit 1; }
cp "$driver" "$package/window-e2e.exe"

"$wine_run" "$trust" "$certificates/ca.pem"
exec bash "$here/../e2e/with_release_sites.sh" "$tools" "$certificates" "$work/sites" \
  "$tools/lumivane-pty-peer" --link "$com_links/com5" \
    --serve "$tools/lumivane-virtual-module" --serve-arg=--pty --serve-arg=--press-en-after --serve-arg=1500 \
    -- "$wine_run" "$package/window-e2e.exe" "$@"
