# Helpers of the windowed scenarios (sourced by bash): waiting with a bound,
# pictures of wine's desktop cropped to a window.

# wait_for_file FILE LINES SECONDS: until FILE has at least LINES lines.
wait_for_file() {
  local file=$1 lines=$2 i
  for ((i = 0; i < $3 * 10; ++i)); do
    if [ -f "$file" ] && [ "$(wc -l <"$file")" -ge "$lines" ]; then return 0; fi
    sleep 0.1
  done
  return 1
}

# wait_for_exit PID SECONDS: the process's exit code; 124 (and the process
# ended) when it runs longer.
wait_for_exit() {
  local pid=$1 i
  for ((i = 0; i < $2 * 10; ++i)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  local status=0
  wait "$pid" || status=$?
  return $status
}

# find_desktop: VELMOR_DESKTOP set to the X window of wine's desktop, which
# gets the X keyboard focus (xdotool's keys go to wine's active window).
find_desktop() {
  local i
  VELMOR_DESKTOP=""
  for ((i = 0; i < 100; ++i)); do
    VELMOR_DESKTOP=$(xdotool search --name '^velmor - Wine desktop$' 2>/dev/null | head -n1 || true)
    [ -n "$VELMOR_DESKTOP" ] && break
    sleep 0.1
  done
  [ -n "$VELMOR_DESKTOP" ] || return 1
  xdotool windowfocus --sync "$VELMOR_DESKTOP" 2>/dev/null || xdotool windowfocus "$VELMOR_DESKTOP"
}

# keys_to X Y W H: the pointer onto the window's caption. X hands a key to
# the window under the pointer when the focus (wine's desktop) holds it, and
# wine takes keys only from its windows, not from the bare desktop.
keys_to() {
  xdotool mousemove --sync "$(($1 + $3 / 2))" "$(($2 + 6))" 2>/dev/null || xdotool mousemove "$(($1 + $3 / 2))" "$(($2 + 6))"
}

# screenshot X Y W H OUT.png: the rectangle of wine's desktop (desktop
# pixels), once two pictures in a row are the same (wine draws on X a little
# after the program), at most 10 s.
screenshot() {
  local geometry="$3x$4+$1+$2" out=$5 previous="" i
  for ((i = 0; i < 40; ++i)); do
    import -window "$VELMOR_DESKTOP" -crop "$geometry" +repage -define png:exclude-chunks=date,time "$out.new.png" ||
      return 1
    if [ -n "$previous" ] && cmp -s "$out.new.png" "$previous"; then
      mv "$out.new.png" "$out"
      rm -f "$previous"
      return 0
    fi
    [ -n "$previous" ] && rm -f "$previous"
    previous="$out.prev.png"
    mv "$out.new.png" "$previous"
    sleep 0.25
  done
  rm -f "$previous"
  return 1
}
