#!/bin/sh
# Maps COM names of a wine prefix to pseudo-terminals of a test, and checks
# the mapping before any program opens a port.
#
# wine maps COMn to a Unix device through HKLM\Software\Wine\Ports, read when
# its server starts; without an entry COM1 is the machine's own first serial
# device. So a test that opens COMn writes the entry for exactly its names,
# starts a fresh wine server (which makes the prefix's dosdevices links from
# the key) and checks that each name's link is its own pseudo-terminal; a
# name it did not map is never opened.
#
#   com-map.sh PREFIX init                 the prefix's first start (bounded)
#   com-map.sh PREFIX map COMn=/dev/pts/N [COMm=/dev/pts/M ...]
#                                          only these names mapped; a fresh
#                                          server, which stays up for 30 s
#                                          after its last program; each link
#                                          checked (exit 1 when one is wrong)
#   com-map.sh PREFIX check COMn=/dev/pts/N ...   the check alone
#   com-map.sh PREFIX unmap                no name mapped; server stopped
#
# Or source it and call com_map_init / com_map / com_map_check / com_unmap
# after setting WINEPREFIX. WINE, WINEBOOT and WINESERVER name the programs
# (default: from PATH). The caller keeps other runs out of the prefix while
# it works in it (a lock, e.g. flock on PREFIX.lock).

com_map_env() {
  export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
  : "${WINE:=wine}" "${WINEBOOT:=wineboot}" "${WINESERVER:=wineserver}"
  if ! command -v "$WINESERVER" >/dev/null 2>&1 && [ -x /usr/lib/wine/wineserver ]; then
    WINESERVER=/usr/lib/wine/wineserver
  fi
}

com_map_fail() { echo "com-map: $*" >&2; return 1; }

com_map_init() {
  mkdir -p "$WINEPREFIX" || return 1
  [ -f "$WINEPREFIX/.velmor-ready" ] && return 0
  timeout -k 10 300 "$WINEBOOT" --init </dev/null >/dev/null 2>&1 &&
    timeout -k 10 120 "$WINESERVER" -w ||
    { "$WINESERVER" -k 2>/dev/null; com_map_fail "wine's first start in $WINEPREFIX failed"; return 1; }
  : >"$WINEPREFIX/.velmor-ready"
}

# The dosdevices link of a COM name.
com_map_link() { echo "$WINEPREFIX/dosdevices/$(echo "$1" | tr 'A-Z' 'a-z')"; }

com_map_check() {
  for pair in "$@"; do
    name=${pair%%=*} path=${pair#*=}
    [ "$(readlink "$(com_map_link "$name")" 2>/dev/null || true)" = "$path" ] ||
      { com_map_fail "$name is not mapped to $path ($(com_map_link "$name"))"; return 1; }
  done
}

com_map() {
  com_map_init || return 1
  for pair in "$@"; do
    case $pair in
      COM[0-9]*=/dev/pts/[0-9]*) ;;
      *) com_map_fail "$pair: give COMn=/dev/pts/N (a pseudo-terminal)"; return 1 ;;
    esac
  done
  timeout -k 10 120 "$WINE" reg delete 'HKLM\Software\Wine\Ports' /va /f </dev/null >/dev/null 2>&1 || true
  for pair in "$@"; do
    timeout -k 10 120 "$WINE" reg add 'HKLM\Software\Wine\Ports' /v "${pair%%=*}" /d "${pair#*=}" /f \
      </dev/null >/dev/null 2>&1 || { com_map_fail "could not map ${pair%%=*}"; return 1; }
  done
  # A fresh server reads the key and makes the links.
  "$WINESERVER" -k 2>/dev/null || true
  timeout -k 10 60 "$WINESERVER" -w 2>/dev/null || true
  "$WINESERVER" -p30 || true
  timeout -k 10 120 "$WINE" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 ||
    { com_map_fail "wine did not start in $WINEPREFIX"; return 1; }
  com_map_check "$@"
}

com_unmap() {
  timeout -k 10 60 "$WINE" reg delete 'HKLM\Software\Wine\Ports' /va /f </dev/null >/dev/null 2>&1 || true
  for link in "$WINEPREFIX"/dosdevices/com*; do
    case $(readlink "$link" 2>/dev/null) in /dev/pts/*) rm -f "$link" ;; esac
  done
  "$WINESERVER" -k 2>/dev/null || true
}

# Run as a command (not sourced).
case ${0##*/} in
  com-map.sh)
    set -eu
    [ $# -ge 2 ] || { sed -n '2,30p' "$0" >&2; exit 2; }
    com_map_env "$1"
    verb=$2
    shift 2
    case $verb in
      init) com_map_init ;;
      map) com_map "$@" ;;
      check) com_map_check "$@" ;;
      unmap) com_unmap ;;
      *) echo "com-map: unknown command $verb" >&2; exit 2 ;;
    esac
    ;;
esac
