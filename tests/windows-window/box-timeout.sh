#!/usr/bin/env bash
# An unattended run of velmor-fr.exe on a screen never waits for a person:
# `velmor-fr.exe missing.cax 1` shows the box "Selected file does not exist",
# writes its text to standard error, and the box closes itself with OK when
# its time is up (VELMOR_BOX_TIMEOUT_MS: 8 s here, a minute by default); the
# run ends by itself with exit code 1. With VELMOR_NO_SCREEN=1 the same run
# shows no box and ends at once, its text on standard error.
#
#   box-timeout.sh EXE_DIR SHOW_EXE     (inside run-windowed.sh)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/screen.sh"
say() { printf 'box-timeout: %s\n' "$*"; }
fail() { say "FAIL: $*"; exit 1; }
exe_dir=$1 show=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmor-box.XXXXXX") || exit 2
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
missing=$(winepath -w "$tmp/missing.cax" 2>/dev/null) || missing="Z:${tmp//\//\\}\\missing.cax"

windows() { "$VELMOR_WINE" "$show" windows 2>/dev/null | tr -d '\r'; }
wait_window() {  # wait_window PATTERN SECONDS
  local line i
  for ((i = 0; i < $2 * 2; ++i)); do
    line=$(windows | grep -E -m1 "$1" || true)
    if [ -n "$line" ]; then echo "$line"; return 0; fi
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}
text_missing="Error: Selected file does not exist."

# --- on the screen: the box is shown and closes itself ------------------------
VELMOR_BOX_TIMEOUT_MS=8000 "$VELMOR_WINE" "$exe_dir/velmor-fr.exe" "$missing" 1 \
  >"$tmp/screen.out" 2>"$tmp/screen.err" &
app_pid=$!
started=$SECONDS
box=$(wait_window '\|#32770\|Error\|.*Selected file does not exist' 30) || {
  sed 's/^/  | /' "$tmp/screen.err"
  fail "no box \"Selected file does not exist\" on the screen"
}
say "box on the screen: ${box%%|*}"
code=0
wait_for_exit "$app_pid" 90 || code=$?
app_pid=""
tr -d '\r' <"$tmp/screen.err" | grep -v -e '^0x[0-9a-f]*:' -e 'wine32' -e 'multiarch' -e 'dpkg --add' \
  -e 'apt-get install' | sed 's/^/  | /'
say "exit code $code after $((SECONDS - started)) s"
[ "$code" != 124 ] || fail "the run waited for a click nobody gave"
[ "$code" = 1 ] || fail "exit code $code, not 1"
grep -q "$text_missing" "$tmp/screen.err" || fail "the box's text is not on standard error"
grep -q "Error: no answer within 8 s -> OK" "$tmp/screen.err" || fail "the box did not close itself"

# --- VELMOR_NO_SCREEN=1: no box, the run ends at once --------------------------
VELMOR_NO_SCREEN=1 "$VELMOR_WINE" "$exe_dir/velmor-fr.exe" "$missing" 1 \
  >"$tmp/none.out" 2>"$tmp/none.err" &
app_pid=$!
started=$SECONDS
code=0
wait_for_exit "$app_pid" 30 || code=$?
app_pid=""
say "VELMOR_NO_SCREEN=1: exit code $code after $((SECONDS - started)) s"
[ "$code" != 124 ] || fail "VELMOR_NO_SCREEN=1: the run did not end within 30 s"
[ "$code" = 1 ] || fail "VELMOR_NO_SCREEN=1: exit code $code, not 1"
grep -q "$text_missing" "$tmp/none.err" || fail "VELMOR_NO_SCREEN=1: the box's text is not on standard error"
if grep -q "no answer within" "$tmp/none.err"; then fail "VELMOR_NO_SCREEN=1: a box was shown"; fi
if windows | grep -qE '\|(VelmorMainWindow|#32770)\|'; then fail "a window of the run is still there"; fi
say "ok"
