#!/bin/sh
# Runs the Windows serial port tests under wine against the pseudo-terminals
# of velmor-pty-host (which starts this script with VELMOR_PTY_<COMn> set).
#
#   run-port-tests.sh PREFIX WINE WINEBOOT WINESERVER TEST.exe [ARGS...]
#
# wine maps COMn to a Unix device through HKLM\Software\Wine\Ports, read when
# its server starts. So these tests have a wine prefix of their own (PREFIX,
# beside the one the other tests share, whose server they leave alone): the
# key gets exactly the names this run maps, a fresh server picks them up, and
# each name's device link is checked to be this run's pseudo-terminal before
# any test program runs. The names of VELMOR_ABSENT_PORTS must map to nothing.
set -eu
prefix=$1 wine=$2 wineboot=$3 wineserver=$4
shift 4
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset DISPLAY WAYLAND_DISPLAY
ports_key='HKLM\Software\Wine\Ports'

fail() { echo "run-port-tests: $*" >&2; exit 1; }

# One run at a time in this prefix; its first start once, bounded in time.
mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock -w 900 9 || fail "another run holds $prefix.lock"
if [ ! -f "$prefix/.velmor-ready" ]; then
  timeout -k 10 300 "$wineboot" --init </dev/null >/dev/null 2>&1 &&
    timeout -k 10 120 "$wineserver" -w || fail "wine's first start in $prefix failed"
  : >"$prefix/.velmor-ready"
fi

# The mapping: only this run's names.
timeout -k 10 120 "$wine" reg delete "$ports_key" /va /f </dev/null >/dev/null 2>&1 || true
mapped=""
for var in $(env | sed -n 's/^\(VELMOR_PTY_COM[0-9]*\)=.*/\1/p'); do
  name=${var#VELMOR_PTY_}
  eval "path=\$$var"
  case $path in /dev/pts/*) ;; *) fail "$name: $path is not a pseudo-terminal" ;; esac
  timeout -k 10 120 "$wine" reg add "$ports_key" /v "$name" /d "$path" /f </dev/null >/dev/null 2>&1 ||
    fail "could not map $name"
  mapped="$mapped $name=$path"
done
[ -n "$mapped" ] || fail "no VELMOR_PTY_COMn names (run through velmor-pty-host)"

# A fresh server reads the key; it stays up while the test runs.
"$wineserver" -k 2>/dev/null || true
timeout -k 10 60 "$wineserver" -w 2>/dev/null || true
"$wineserver" -p30
timeout -k 10 120 "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || fail "wine did not start"

# The check before any open: each name's device link is this run's terminal.
for pair in $mapped; do
  name=${pair%%=*} path=${pair#*=}
  link="$prefix/dosdevices/$(echo "$name" | tr 'A-Z' 'a-z')"
  [ "$(readlink "$link" 2>/dev/null || true)" = "$path" ] || fail "$name is not mapped to $path ($link)"
done
for name in ${VELMOR_ABSENT_PORTS-}; do
  link="$prefix/dosdevices/$(echo "$name" | tr 'A-Z' 'a-z')"
  if [ -e "$link" ] || [ -L "$link" ]; then fail "$name must map to nothing ($link)"; fi
done

status=0
timeout -k 10 240 "$wine" "$@" </dev/null || status=$?

# The names go again, with their device links: nothing of this run is mapped
# at the next server start.
timeout -k 10 60 "$wine" reg delete "$ports_key" /va /f </dev/null >/dev/null 2>&1 || true
"$wineserver" -k 2>/dev/null || true
for pair in $mapped; do
  name=${pair%%=*}
  rm -f "$prefix/dosdevices/$(echo "$name" | tr 'A-Z' 'a-z')"
done
exit $status
