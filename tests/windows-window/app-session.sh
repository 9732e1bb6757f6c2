#!/usr/bin/env bash
# A window session of velmor-fr.exe on a screen, driven as a technician
# drives it, against the Linux panel emulator on a pseudo-terminal mapped to
# COM1 (the only COM name of the prefix): Ctrl+O and the file's name typed
# into the file dialog, Ctrl+P, "1" and Enter in the port dialog; the
# session must end with the box "Updating ok.", the emulator's flash equal to
# the file, and the program, closed with Alt+F4, with exit code 6. Pictures
# into OUT: port-dialog-session-96.png, main-96.png (after the session),
# about-96.png; then, in a run of its own at 144 DPI, the file opened (its
# check in the status list) and main-144.png.
#
#   app-session.sh OUT HOST_BIN EXE_DIR SHOW_EXE RUN_WINDOWED PREFIX WINE WINEBOOT WINESERVER
#
# HOST_BIN holds the build machine's panel-sim and cax. The driving parts run
# inside run-windowed.sh (this script again, with --drive / --look).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/screen.sh"
say() { printf 'app-session: %s\n' "$*"; }
fail() { say "FAIL: $*"; exit 1; }

# --- inside run-windowed.sh --------------------------------------------------

# windows: the visible top-level windows of the desktop, one a line:
# "x y w h|class|title|static texts".
windows() { "$VELMOR_WINE" "$show" windows 2>/dev/null | tr -d '\r'; }

# wait_window PATTERN SECONDS: the first line of `windows` matching the
# extended regular expression, once there is one.
wait_window() {
  local line i
  for ((i = 0; i < $2 * 2; ++i)); do
    line=$(windows | grep -E -m1 "$1" || true)
    if [ -n "$line" ]; then echo "$line"; return 0; fi
    sleep 0.5
  done
  return 1
}

# wait_gone PATTERN SECONDS
wait_gone() {
  local i
  for ((i = 0; i < $2 * 2; ++i)); do
    windows | grep -qE "$1" || return 0
    sleep 0.5
  done
  return 1
}

# shoot LINE OUT.png: the picture of the window of a `windows` line.
shoot() {
  local x y w h
  read -r x y w h <<<"${1%%|*}"
  screenshot "$x" "$y" "$w" "$h" "$2" || fail "no picture for $2"
  say "picture $2 (${w}x${h})"
}

# point LINE: keys to the window of a `windows` line.
point() {
  local x y w h
  read -r x y w h <<<"${1%%|*}"
  keys_to "$x" "$y" "$w" "$h"
}

main_pattern='\|VelmorMainWindow\|'
box_pattern='\|#32770\|(Information|Error|Warning|Confirm)\|'

start_app() {
  "$VELMOR_WINE" "$exe_dir/velmor-fr.exe" >"$out/app.out" 2>"$out/app.err" &
  app_pid=$!
  main=$(wait_window "$main_pattern" 60) || fail "no main window within 60 s"
  find_desktop || fail "no wine desktop window"
  say "main window: ${main%%|*}"
  # A build with the emulator's Starter images says so in a box at start.
  local box
  if box=$(wait_window "$box_pattern" 5); then
    say "box at start: ${box##*|}"
    point "$box"
    xdotool key Return
    wait_gone "$box_pattern" 30 || fail "the box at start did not close"
  fi
}

close_app() {  # close_app LINE: Alt+F4 to the main window; sets code
  point "$1"
  xdotool key --clearmodifiers alt+F4
  code=0
  wait_for_exit "$app_pid" 60 || code=$?
  say "velmor-fr.exe ended with exit code $code"
}

# open_file FILE: Ctrl+O, the file's name typed into the file dialog, Enter.
open_file() {
  local line
  point "$main"
  xdotool key --clearmodifiers ctrl+o
  line=$(wait_window '\|#32770\|.*File &name:' 30) || fail "no file dialog after Ctrl+O"
  point "$line"
  xdotool type --delay 15 "$(winepath -w "$1")"
  xdotool key Return
  wait_gone '\|#32770\|.*File &name:' 30 || fail "the file dialog did not close"
  main=$(wait_window "$main_pattern" 10)
}

drive() {
  local line box text
  start_app
  open_file "$1"
  point "$main"
  xdotool key --clearmodifiers ctrl+p
  line=$(wait_window '\|#32770\|Choose port\|' 60) || fail "no port dialog after Ctrl+P"
  shoot "$line" "$out/port-dialog-session-$VELMOR_DPI.png"
  point "$line"
  xdotool key 1 Return
  wait_gone '\|#32770\|Choose port\|' 30 || fail "the port dialog did not close on 1, Enter"

  # The session: boxes until "Updating ok." (a question is answered Yes, as
  # the unattended run does).
  local deadline=$((SECONDS + 300))
  while :; do
    [ $SECONDS -lt $deadline ] || fail "no \"Updating ok.\" within 300 s"
    box=$(wait_window "$box_pattern" 10) || continue
    text=${box##*|}
    say "box: $(cut -d'|' -f3 <<<"$box"): $text"
    case $box in
      *'|Information|'*"Updating ok."*) break ;;
      *'|Confirm|'*) point "$box"; xdotool key y ;;
      *) fail "unexpected box: $text" ;;
    esac
    sleep 0.5
  done
  point "$box"
  xdotool key Return
  wait_gone "$box_pattern" 30 || fail "the box did not close"

  main=$(wait_window "$main_pattern" 10)
  shoot "$main" "$out/main-$VELMOR_DPI.png"

  # About: Help -> About.
  point "$main"
  xdotool key --clearmodifiers alt+h
  sleep 0.3
  xdotool key a
  box=$(wait_window "$box_pattern" 30) || fail "no About box"
  say "About: ${box##*|}"
  shoot "$box" "$out/about-$VELMOR_DPI.png"
  point "$box"
  xdotool key Return
  wait_gone "$box_pattern" 30 || fail "the About box did not close"

  close_app "$main"
  [ "$code" = 6 ] || fail "exit code $code after the session, not 6"
}

look() {
  start_app
  open_file "$1"
  shoot "$main" "$out/main-$VELMOR_DPI.png"
  close_app "$main"
  [ "$code" != 124 ] || fail "the program did not close"
}

case ${1-} in
  --drive) out=$2 exe_dir=$3 show=$4; drive "$5"; say "ok"; exit 0 ;;
  --look) out=$2 exe_dir=$3 show=$4; look "$5"; say "ok"; exit 0 ;;
esac

# --- outside: the emulator, then the two runs ---------------------------------
out=$1 host_bin=$2 exe_dir=$3 show=$4 run_windowed=$5
shift 5
wine_tools=("$@")
for t in panel-sim cax; do
  [ -x "$host_bin/$t" ] || { say "no $host_bin/$t (the build machine's tools)"; exit 2; }
done
mkdir -p "$out"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmor-session.XXXXXX") || exit 2
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$sim_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$host_bin/cax" synth --model 0x43 --version 1.20 --date 2021-11-15 --lang 0x0F -o "$tmp/old.cax" >/dev/null ||
  exit 2
"$host_bin/cax" synth --model 0x43 --version 1.21 --date 2022-06-02 --lang 0x0F -o "$tmp/new.cax" >/dev/null ||
  exit 2
mkdir -p "$tmp/ports"
"$host_bin/panel-sim" --link "$tmp/ports/COM1" --type 7 --chip 5 --starter 5.2 --starter-lang 0x0F \
  --program "$tmp/old.cax" --report "$tmp/report.json" --expect "$tmp/new.cax" --exit-after-restart \
  >"$tmp/sim.log" 2>&1 &
sim_pid=$!
wait_for_file "$tmp/sim.log" 1 30 && grep -q '^ready' "$tmp/sim.log" ||
  { cat "$tmp/sim.log" >&2; say "panel-sim did not get ready"; exit 2; }
pty=$(readlink "$tmp/ports/COM1")
say "panel-sim on $pty, mapped to COM1"

started=$SECONDS
VELMOR_PTY_COM1=$pty sh "$run_windowed" --dpi 96 "${wine_tools[@]}" -- \
  bash "$0" --drive "$out" "$exe_dir" "$show" "$tmp/new.cax" || fail "the driven session failed"
say "driven session: $((SECONDS - started)) s"

# The emulator ends after the panel's restart and writes its report.
wait_for_exit "$sim_pid" 30 || true
sim_pid=""
equal=$(jq -r '.flash.expect.equal | tostring' "$tmp/report.json" 2>/dev/null || echo unknown)
[ "$equal" = true ] || fail "the emulator's flash does not equal the file ($equal)"
say "the emulator's flash equals the file"

started=$SECONDS
sh "$run_windowed" --dpi 144 "${wine_tools[@]}" -- bash "$0" --look "$out" "$exe_dir" "$show" "$tmp/new.cax" ||
  fail "the 144 DPI run failed"
say "144 DPI run: $((SECONDS - started)) s"
say "ok"
