#!/bin/bash
# One unattended run case of velmor-fr.exe / velmor-nl.exe under wine against
# the Linux panel emulator on a pseudo-terminal, mapped to a COM name of the
# test's own wine prefix (com-map.sh; no other name is ever opened).
#
#   run-app-test.sh CASE PREFIX EXE_DIR HOST_BIN COM_MAP
#
#   update-fr  velmor-fr.exe updates a B4 at 1.20: exit code 6, the
#              emulator's flash equal to the file; again: exit code 5
#   update-nl  velmor-nl.exe updates a Dutch panel: exit code 6, flash equal
#   names      a file in "Téléchargements/Mise à jour €.cax" (wine in a UTF-8
#              locale): exit code 6, flash equal
#   batch      velmor-batch.exe runs velmor-fr.exe on the port: its own exit
#              code 0, the record of the run (exit code 6) and the summary
#   unplug     the emulator and its pseudo-terminal vanish while the flash is
#              written (a USB adapter pulled out): the run ends by itself
#              with exit code 3 (the link was lost), the status bar names
#              the port
#   help-record  --help and /? print the command-line forms and the exit
#              codes to standard output and end with 0, in each edition's
#              name; a record named COM7.json (a device) or in a folder
#              that does not exist is refused on standard error, nothing
#              written, the run's own exit code kept (no port is opened)
#
# HOST_BIN holds the build machine's panel-sim and cax (the Linux build's
# bin folder). Every wait is bounded; the exit status is 0 when the case
# holds, 1 when it does not, 2 when the rig itself failed.
set -uo pipefail
case_name=$1 prefix=$2 exe_dir=$3 host_bin=$4 com_map=$5
RUN_TIMEOUT=${RUN_TIMEOUT:-240}
port=COM7

say() { printf 'app-test %s: %s\n' "$case_name" "$*"; }
rig_fail() { say "$*"; exit 2; }
for t in panel-sim cax; do
  [ -x "$host_bin/$t" ] || rig_fail "no $host_bin/$t (build the Linux tree first: scripts/build)"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmor-app.XXXXXX") || rig_fail "no temporary folder"
sim_pid=""
stop_sim() {  # ends the emulator (it saves its state and report)
  [ -n "$sim_pid" ] || return 0
  for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill -TERM "$sim_pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
}
cleanup() {
  stop_sim
  [ -n "${WINEPREFIX-}" ] && com_unmap
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

# One case at a time in the prefix (the COM mapping belongs to the run).
. "$com_map"
com_map_env "$prefix"
mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock -w 1200 9 || rig_fail "another run holds $prefix.lock"
unset DISPLAY WAYLAND_DISPLAY

# firmware FILE VERSION DATE LANG
firmware() {
  "$host_bin/cax" synth --model 0x43 --version "$2" --date "$3" --lang "$4" -o "$1" >/dev/null ||
    rig_fail "cax synth failed"
}

# start_sim NEW.cax LANG [panel-sim options]: a B4 at 1.20 on a fresh
# terminal under $tmp/ports/$port, mapped in the prefix; the state file keeps
# its memory between runs.
start_sim() {
  local expect=$1 lang=$2
  shift 2
  local first=()
  if [ ! -e "$tmp/panel.state" ]; then
    firmware "$tmp/old.cax" 1.20 2021-11-15 "$lang"
    first=(--type 7 --chip 5 --starter 5.2 --starter-lang "$lang" --program "$tmp/old.cax")
  fi
  mkdir -p "$tmp/ports"
  rm -f "$tmp/report.json" "$tmp/ports/$port"
  "$host_bin/panel-sim" --link "$tmp/ports/$port" "${first[@]}" --state "$tmp/panel.state" \
    --report "$tmp/report.json" --expect "$expect" "$@" >"$tmp/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 300); do
    grep -q '^ready' "$tmp/sim.log" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^ready' "$tmp/sim.log" || { cat "$tmp/sim.log" >&2; rig_fail "panel-sim did not get ready"; }
  pty=$(readlink "$tmp/ports/$port")
  com_map "$port=$pty" || rig_fail "could not map $port to $pty"
}

# run_exe EXE FILE: the unattended run (file, port number); sets code.
run_exe() {
  local exe=$1 file=$2
  local winfile="Z:${file//\//\\}"
  say "run: $exe \"$winfile\" ${port#COM}"
  LC_ALL=C.UTF-8 timeout -k 10 "$RUN_TIMEOUT" "$WINE" "$exe_dir/$exe" "$winfile" "${port#COM}" \
    </dev/null >"$tmp/run.out" 2>"$tmp/run.err"
  code=$?
  grep -v -e '^0x[0-9a-f]*:' -e 'wine32' -e 'multiarch' -e 'dpkg --add' -e 'apt-get install' "$tmp/run.err" | sed 's/^/  | /'
  say "exit code $code"
}

flash_equal() {
  [ -s "$tmp/report.json" ] || { echo unknown; return; }
  jq -r '.flash.expect.equal | tostring' "$tmp/report.json" 2>/dev/null || echo unknown
}

expect_code() {  # expect_code WANT WHAT
  [ "$code" = "$1" ] || { say "FAIL: $2: exit code $code, not $1"; exit 1; }
}
expect_equal() {
  local eq
  eq=$(flash_equal)
  [ "$eq" = true ] || { say "FAIL: $1: the emulator's flash does not equal the file ($eq)"; exit 1; }
}

case $case_name in
  update-fr)
    firmware "$tmp/new.cax" 1.21 2022-06-02 0x0F
    start_sim "$tmp/new.cax" 0x0F --exit-after-restart
    run_exe velmor-fr.exe "$tmp/new.cax"
    stop_sim
    expect_code 6 "first run"
    expect_equal "first run"
    start_sim "$tmp/new.cax" 0x0F --exit-after-restart
    run_exe velmor-fr.exe "$tmp/new.cax"
    stop_sim
    expect_code 5 "second run"
    expect_equal "second run"
    ;;
  update-nl)
    firmware "$tmp/new.cax" 1.21 2022-06-02 0x09
    start_sim "$tmp/new.cax" 0x09 --exit-after-restart
    run_exe velmor-nl.exe "$tmp/new.cax"
    stop_sim
    expect_code 6 "Dutch edition"
    expect_equal "Dutch edition"
    ;;
  names)
    folder="$tmp/Téléchargements"
    mkdir -p "$folder"
    file="$folder/Mise à jour €.cax"
    firmware "$file" 1.21 2022-06-02 0x0F
    start_sim "$file" 0x0F --exit-after-restart
    run_exe velmor-fr.exe "$file"
    stop_sim
    expect_code 6 "non-ASCII name"
    expect_equal "non-ASCII name"
    grep -q "Mise à jour €.cax" "$tmp/run.err" || { say "FAIL: the status bar does not show the file's name"; exit 1; }
    ;;
  batch)
    firmware "$tmp/new.cax" 1.21 2022-06-02 0x0F
    start_sim "$tmp/new.cax" 0x0F --exit-after-restart
    win() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
    say "run: velmor-batch.exe --tool velmor-fr.exe new.cax ${port#COM}"
    LC_ALL=C.UTF-8 timeout -k 10 "$RUN_TIMEOUT" "$WINE" "$exe_dir/velmor-batch.exe" \
      --tool "$(win "$exe_dir/velmor-fr.exe")" --out "$(win "$tmp/batch")" --time-limit 600 \
      "$(win "$tmp/new.cax")" "${port#COM}" </dev/null >"$tmp/run.out" 2>"$tmp/run.err"
    code=$?
    stop_sim
    sed 's/^/  | /' "$tmp/run.out"
    grep -v -e '^0x[0-9a-f]*:' -e 'wine32' -e 'multiarch' -e 'dpkg --add' -e 'apt-get install' "$tmp/run.err" | sed 's/^/  | /'
    say "exit code $code"
    expect_code 0 "the batch over one panel"
    expect_equal "the batch over one panel"
    rec="$tmp/batch/$port-record.json"
    [ "$(jq -r '.exit.low' "$rec" 2>/dev/null)" = 6 ] || { say "FAIL: no record with exit code 6 in $rec"; exit 1; }
    grep -q "^$port," "$tmp/batch/summary.csv" || { say "FAIL: the summary has no line for $port"; exit 1; }
    ;;
  unplug)
    firmware "$tmp/new.cax" 1.21 2022-06-02 0x0F
    # Slow page writes keep the session in the main flash for a while; the
    # exchange that loses the line ends the session as a lost link (3). At
    # the same speed the port is kept, not opened again: nothing opens the
    # terminal's number after it is gone (another program may get it).
    start_sim "$tmp/new.cax" 0x0F --write-ms 20
    pull_after=${UNPLUG_AFTER:-12} want=3 what="line lost while writing"
    winfile="Z:${tmp//\//\\}\\new.cax"
    say "run: velmor-fr.exe \"$winfile\" ${port#COM}, the line pulled out after $pull_after s"
    started=$SECONDS
    LC_ALL=C.UTF-8 timeout -k 10 "$RUN_TIMEOUT" "$WINE" "$exe_dir/velmor-fr.exe" "$winfile" "${port#COM}" \
      </dev/null >"$tmp/run.out" 2>"$tmp/run.err" &
    run_pid=$!
    sleep "$pull_after"
    kill -0 "$run_pid" 2>/dev/null || { say "FAIL: the run ended before the line was pulled out"; exit 1; }
    say "pulling the line out ($pty)"
    kill -KILL "$sim_pid"
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
    wait "$run_pid"
    code=$?
    grep -v -e '^0x[0-9a-f]*:' -e 'wine32' -e 'multiarch' -e 'dpkg --add' -e 'apt-get install' "$tmp/run.err" | sed 's/^/  | /'
    say "exit code $code after $((SECONDS - started)) s"
    [ "$code" != 124 ] && [ "$code" != 137 ] || { say "FAIL: the run did not end by itself"; exit 1; }
    expect_code "$want" "$what"
    grep -q "^Status bar 1: $port" "$tmp/run.err" || { say "FAIL: the status bar does not name $port"; exit 1; }
    ;;
  help-record)
    for pair in velmor-fr.exe:--help velmor-nl.exe:/? velmor-fr.exe:-h; do
      exe=${pair%%:*} arg=${pair#*:}
      say "run: $exe $arg"
      LC_ALL=C.UTF-8 timeout -k 10 60 "$WINE" "$exe_dir/$exe" "$arg" </dev/null >"$tmp/run.out" 2>"$tmp/run.err"
      code=$?
      expect_code 0 "$exe $arg"
      tr -d '\r' <"$tmp/run.out" | head -n1 | grep -q "^${exe%.exe} 1.21 2022-06-02 " ||
        { sed 's/^/  | /' "$tmp/run.out"; say "FAIL: $exe $arg: no description in its own name"; exit 1; }
      grep -q "6  completed, the panel was written" "$tmp/run.out" ||
        { say "FAIL: $exe $arg: no exit code table"; exit 1; }
    done
    mkdir -p "$tmp/rec"
    for rec in "COM7.json:the name is a device's on Windows" "nul.txt:the name is a device's on Windows" \
               "missing/r.json:the folder does not exist"; do
      name=${rec%%:*} says=${rec#*:}
      winrec="Z:${tmp//\//\\}\\rec\\${name//\//\\}"
      say "run: VELMOR_REPORT=$winrec velmor-fr.exe missing.cax ${port#COM}"
      VELMOR_REPORT="$winrec" LC_ALL=C.UTF-8 timeout -k 10 60 "$WINE" "$exe_dir/velmor-fr.exe" \
        "Z:${tmp//\//\\}\\missing.cax" "${port#COM}" </dev/null >"$tmp/run.out" 2>"$tmp/run.err"
      code=$?
      grep -v -e '^0x[0-9a-f]*:' -e 'wine32' -e 'multiarch' "$tmp/run.err" | sed 's/^/  | /'
      expect_code 1 "a record named $name"
      grep -qF "VELMOR_REPORT=$winrec: $says" "$tmp/run.err" || { say "FAIL: $name: not reported"; exit 1; }
      [ -z "$(ls -A "$tmp/rec")" ] || { say "FAIL: $name: something was written: $(ls -A "$tmp/rec")"; exit 1; }
    done
    ;;
  *)
    rig_fail "unknown case $case_name"
    ;;
esac
say "ok"
