#!/bin/sh
# Runs a command against Windows programs of this build under wine ON A
# SCREEN: an Xvfb server on a free display, and a wine prefix of its own
# (the headless prefix of the other tests stays as it is) with
#   - wine's virtual desktop (1280x1024, where the main window at 144 DPI
#     fits), so that windows open and close at once without a window manager
#     and keys reach the active window,
#   - wine's own fonts in its Fonts folder (Marlett for the caption buttons,
#     Tahoma for the dialogs) and Courier New drawn by Liberation Mono,
#   - the pixel density given by --dpi (LogPixels, default 96),
#   - the COM names of the VELMOR_PTY_COMn variables mapped to those
#     pseudo-terminals, the names of --absent COMn=PATH mapped to PATH, a path
#     of the test's own folder that does not exist (a port that does not
#     open, whatever else runs on the machine), and no other COM name listed
#     or mapped.
#
#   run-windowed.sh [--dpi N] [--absent COMn=PATH]... PREFIX WINE WINEBOOT WINESERVER -- COMMAND [ARGS...]
#
# The COM names come from velmor-pty-host (which starts this script) or from
# whoever sets VELMOR_PTY_COMn=/dev/pts/N. wine maps COMn through
# HKLM\Software\Wine\Ports when its server starts and gives every serial
# device of the machine a COM name of its own; after a fresh server start
# the names this run did not map are taken out of the port list
# (HARDWARE\DEVICEMAP\SERIALCOMM) and their device links removed, and the
# list and links are checked before COMMAND runs.
#
# COMMAND runs with DISPLAY, WINEPREFIX and the other wine variables set,
# VELMOR_WINE=WINE and VELMOR_DPI; its exit code is ours. (wine's desktop
# window appears on X with the first program that opens a window: screen.sh
# finds it.) Everything is bounded in time; the server, the display
# and the mapping go on the way out.
set -eu
dpi=96
absent=""
while :; do
  case ${1-} in
    --dpi) dpi=$2; shift 2 ;;
    --absent) absent="$absent $2"; shift 2 ;;
    *) break ;;
  esac
done
prefix=$1 wine=$2 wineboot=$3 wineserver=$4
shift 4
[ "${1-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: run-windowed.sh [--dpi N] [--absent COMn=PATH]... PREFIX WINE WINEBOOT WINESERVER -- COMMAND..." >&2; exit 2; }
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset WAYLAND_DISPLAY
ports_key='HKLM\Software\Wine\Ports'
serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'

fail() { echo "run-windowed: $*" >&2; exit 1; }
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/setup installs it)"
done

# One run at a time in this prefix.
mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock -w 900 9 || fail "another run holds $prefix.lock"

xvfb_pid=""
mapped=""
cleanup() {
  status=$?
  if [ -n "$mapped" ]; then
    timeout -k 5 60 "$wine" reg delete "$ports_key" /va /f </dev/null >/dev/null 2>&1 || true
  fi
  "$wineserver" -k 2>/dev/null || true
  timeout -k 5 30 "$wineserver" -w 2>/dev/null || true
  for pair in $mapped; do
    rm -f "$prefix/dosdevices/$(echo "${pair%%=*}" | tr 'A-Z' 'a-z')"
  done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  exit $status
}
trap cleanup EXIT INT TERM

# --- the screen: Xvfb picks a free display and says which when it is ready --
fifo_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmor-xvfb.XXXXXX")
fifo="$fifo_dir/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
display=$(timeout 30 head -n1 "$fifo" || true)
rm -rf "$fifo_dir"
[ -n "$display" ] || fail "Xvfb did not start within 30 s"
export DISPLAY=":$display"

# --- the prefix: first start once, bounded --------------------------------------
if [ ! -f "$prefix/.velmor-ready" ]; then
  timeout -k 10 300 "$wineboot" --init </dev/null >/dev/null 2>&1 &&
    timeout -k 10 120 "$wineserver" -w || fail "wine's first start in $prefix failed"
  : >"$prefix/.velmor-ready"
fi
fonts_dir="$prefix/drive_c/windows/Fonts"
mkdir -p "$fonts_dir"
for f in /usr/share/wine/fonts/*; do
  [ -e "$fonts_dir/$(basename "$f")" ] || cp "$f" "$fonts_dir/"
done

# --- settings and the port mapping, read by the next server start -------------
logpixels=$(printf '%08x' "$dpi")
reg=$(mktemp "${TMPDIR:-/tmp}/velmor-window.XXXXXX")
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"="velmor"\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"velmor"="1280x1024"\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"Courier New"="Liberation Mono"\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:%s\r\n\r\n' "$logpixels"
  printf '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts]\r\n'
  printf '"LogPixels"=dword:%s\r\n\r\n' "$logpixels"
  printf '[-HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for var in $(env | sed -n 's/^\(VELMOR_PTY_COM[0-9]*\)=.*/\1/p'); do
    name=${var#VELMOR_PTY_}
    eval "path=\$$var"
    case $path in /dev/pts/[0-9]*) ;; *) fail "$name: $path is not a pseudo-terminal" ;; esac
    printf '"%s"="%s"\r\n' "$name" "$path"
    mapped="$mapped $name=$path"
  done
  for pair in $absent; do
    name=${pair%%=*} path=${pair#*=}
    case $name=$path in
      COM[0-9]*=/dev/*) fail "$name: $path is a device; give a path of the test's own folder" ;;
      COM[0-9]*=/*) ;;
      *) fail "--absent $pair: give COMn=/absolute/path" ;;
    esac
    if [ -e "$path" ] || [ -L "$path" ]; then fail "$name: $path exists (it must name nothing)"; fi
    printf '"%s"="%s"\r\n' "$name" "$path"
    mapped="$mapped $name=$path"
  done
} >"$reg"
timeout -k 10 120 "$wine" reg import "$(winepath -w "$reg" 2>/dev/null || echo "Z:$reg")" </dev/null >/dev/null 2>&1 ||
  { rm -f "$reg"; fail "could not write the registry settings"; }
rm -f "$reg"

# A fresh server reads them; it stays up while the command runs. The device
# links of earlier starts go first: the server makes those of this one.
"$wineserver" -k 2>/dev/null || true
timeout -k 10 60 "$wineserver" -w 2>/dev/null || true
rm -f "$prefix"/dosdevices/com[0-9]*
"$wineserver" -p30
timeout -k 10 120 "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || fail "wine did not start"

# Only the mapped names: the machine's own serial devices got COM names too.
listed=$(timeout -k 10 60 "$wine" reg query "$serialcomm" </dev/null 2>/dev/null | tr -d '\r' |
         sed -n 's/^ *\(\\Device\\[^ ]*\) *REG_SZ *\(COM[0-9]*\)$/\1=\2/p')
for entry in $listed; do
  device=${entry%%=*} name=${entry#*=}
  case " $mapped " in *" $name="*) continue ;; esac
  timeout -k 10 60 "$wine" reg delete "$serialcomm" /v "$device" /f </dev/null >/dev/null 2>&1 ||
    fail "could not take $name ($device) out of the port list"
  rm -f "$prefix/dosdevices/$(echo "$name" | tr 'A-Z' 'a-z')"
done

# The check before any program opens a port.
listed=$(timeout -k 10 60 "$wine" reg query "$serialcomm" </dev/null 2>/dev/null | tr -d '\r' |
         sed -n 's/^ *\\Device\\[^ ]* *REG_SZ *\(COM[0-9]*\)$/\1/p' | sort | tr '\n' ' ')
want=$(for pair in $mapped; do echo "${pair%%=*}"; done | sort | tr '\n' ' ')
[ "$listed" = "$want" ] || fail "the port list holds '$listed', not '$want'"
for link in "$prefix"/dosdevices/com*; do
  [ -e "$link" ] || [ -L "$link" ] || continue
  name=$(basename "$link" | tr 'a-z' 'A-Z')
  case " $mapped " in
    *" $name="*)
      path=$(echo " $mapped " | sed "s/.* $name=\([^ ]*\) .*/\1/")
      [ "$(readlink "$link")" = "$path" ] || fail "$name is not mapped to $path ($link)"
      ;;
    *) fail "$name is mapped ($link -> $(readlink "$link")) but not by this run" ;;
  esac
done

export VELMOR_WINE="$wine" VELMOR_DPI="$dpi"

status=0
timeout -k 10 300 "$@" </dev/null || status=$?
exit $status
