#!/usr/bin/env bash
# The port dialog on the screen, with the real serial port: run by
# run-windowed.sh (under velmor-pty-host) with COM1 and COM3 mapped to
# pseudo-terminals and COM5 to a path of the test's folder that does not
# exist, so its port does not open (and no other program can make it open).
# The dialog's picture goes to OUT/port-dialog-<dpi>.png; then a
# technician's keys: "5" (a port that does not open: nothing), "3" (COM3),
# Alt+F ("Fast RS" off), Enter (OK).
#
#   port-dialog-shot.sh OUT velmor-window-show.exe
set -euo pipefail
out=$1 show=$2
dpi=${VELMOR_DPI:-96}
fail() { echo "port-dialog-shot: $*" >&2; exit 1; }
. "$(dirname "$0")/screen.sh"

mkdir -p "$out"
shown="$out/port-dialog.shown"
rm -f "$shown" "$out/port-dialog.out"
"$VELMOR_WINE" "$show" port-dialog "$(winepath -w "$shown")" >"$out/port-dialog.out" 2>/dev/null &
pid=$!
wait_for_file "$shown" 4 60 || { kill "$pid" 2>/dev/null || true; fail "the dialog did not show within 60 s"; }
find_desktop || { kill "$pid" 2>/dev/null || true; fail "no wine desktop window on $DISPLAY"; }
sed -i 's/\r$//' "$shown"  # written in the Windows way
read -r x y w h <"$shown"
echo "shown at $x,$y, ${w}x${h}; probe:" $(tail -n +2 "$shown")
grep -qx "COM1 opens" "$shown" && grep -qx "COM3 opens" "$shown" && grep -qx "COM5 does-not-open" "$shown" ||
  { kill "$pid" 2>/dev/null || true; fail "unexpected probe: $(tr '\n' ';' <"$shown")"; }
[ "$(wc -l <"$shown")" -eq 4 ] || { kill "$pid" 2>/dev/null || true; fail "ports listed that this run did not map"; }

screenshot "$x" "$y" "$w" "$h" "$out/port-dialog-$dpi.png" || { kill "$pid" 2>/dev/null || true; fail "no picture"; }

keys_to "$x" "$y" "$w" "$h"
for key in 5 3 alt+f Return; do
  xdotool key --clearmodifiers "$key"
done
status=0
wait_for_exit "$pid" 60 || status=$?
result=$(tr -d '\r' <"$out/port-dialog.out")
echo "dialog: $result (exit $status)"
[ "$status" -eq 0 ] || fail "the dialog did not end with OK (exit $status)"
[ "$result" = "ok=1 port=COM3 fast=0" ] || fail "wrong choice: $result"
echo "port-dialog-$dpi.png written to $out"
