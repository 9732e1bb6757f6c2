#!/bin/bash
# Runs the main window test in a wine prefix whose screen has the given DPI
# (HKCU\Control Panel\Desktop\LogPixels, read when the wine server starts),
# with Courier New drawn by Liberation Mono (the same metrics), then puts
# the prefix back to 96 DPI.
#
#   run-main-window.sh PREFIX DPI TEST.exe COM_MAP
set -uo pipefail
prefix=$1 dpi=$2 exe=$3 com_map=$4
. "$com_map"
com_map_env "$prefix"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock -w 1200 9 || { echo "run-main-window: another run holds $prefix.lock" >&2; exit 2; }
com_map_init || exit 2
set_dpi() {
  timeout -k 10 120 "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    </dev/null >/dev/null 2>&1
  "$WINESERVER" -k 2>/dev/null || true
  timeout -k 10 60 "$WINESERVER" -w 2>/dev/null || true
}
timeout -k 10 120 "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Courier New' /t REG_SZ \
  /d 'Liberation Mono' /f </dev/null >/dev/null 2>&1 || { echo "run-main-window: no font replacement" >&2; exit 2; }
set_dpi "$dpi" || { echo "run-main-window: could not set $dpi DPI" >&2; exit 2; }
status=0
timeout -k 10 300 "$WINE" "$exe" </dev/null || status=$?
set_dpi 96 || true
[ -f "main-$dpi.png" ] || { echo "run-main-window: main-$dpi.png was not written (the prefix gave another DPI?)" >&2; status=1; }
exit $status
