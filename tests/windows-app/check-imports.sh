#!/bin/sh
# Each executable given imports only DLLs every Windows system has: nothing
# of MinGW (libstdc++, libgcc, libwinpthread) or of any other program.
#
#   check-imports.sh OBJDUMP EXE [EXE ...]
set -eu
objdump=$1
shift
allowed=' kernel32.dll user32.dll gdi32.dll comctl32.dll comdlg32.dll shell32.dll advapi32.dll ws2_32.dll winmm.dll ole32.dll oleaut32.dll windowscodecs.dll gdiplus.dll bcrypt.dll uxtheme.dll shlwapi.dll msvcrt.dll ucrtbase.dll ntdll.dll '
status=0
for exe in "$@"; do
  [ -f "$exe" ] || { echo "check-imports: $exe is not there" >&2; status=1; continue; }
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | tr -d '\r')
  [ -n "$dlls" ] || { echo "check-imports: $exe imports nothing (not a PE file?)" >&2; status=1; continue; }
  for dll in $dlls; do
    case $dll in
      api-ms-win-crt-*.dll|api-ms-win-core-*.dll) continue ;;
    esac
    case $allowed in
      *" $dll "*) ;;
      *) echo "check-imports: $exe imports $dll, which is not a system DLL" >&2; status=1 ;;
    esac
  done
  echo "$(basename "$exe"): $(echo $dlls)"
done
exit $status
