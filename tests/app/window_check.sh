#!/usr/bin/env bash
# The app's window stays on the screen: on 1366 x 768 under a window manager
# (openbox), maximise then restore leaves it inside the screen at its first
# size; with no window manager, a size set from outside (1200 x 600) gives
# the largest window that fits in it; on 1024 x 600 it opens inside the
# screen. Exits 77 (skipped) where a virtual display or openbox cannot run.
# usage: window_check.sh PATH_TO_STANDALONE_APP
set -uo pipefail
app=$1
source "$(dirname "$0")/common.sh"
for tool in openbox wmctrl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

geometry() { eval "$(xdotool getwindowgeometry --shell "$window")"; echo "${WIDTH}x${HEIGHT}+${X}+${Y}"; }
# inside W H: the window lies within a W x H screen.
inside() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$1" ] && [ $((Y + HEIGHT)) -le "$2" ]
}

# on_screen SIZE NAME [openbox]: the app alone, in a new home folder, on a
# new display of that size, under openbox if asked.
on_screen() {
  kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null
  pids=()
  SCREEN=$1 start_display
  if [ "${3:-}" = openbox ]; then
    openbox >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
  fi
  mkdir -p "$work/$2"
  start_app "$work/$2"
}

on_screen 1366x768 wm openbox
first=$(geometry)
inside 1366 768 || fail "the window opens off the screen: $first"
wmctrl -i -r "$window" -b add,maximized_vert,maximized_horz
sleep 2
inside 1366 768 || fail "maximised, the window leaves the screen: $(geometry)"
wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
sleep 2
inside 1366 768 || fail "restored, the window leaves the screen: $(geometry)"
[ "$(geometry | cut -d+ -f1)" = "$(echo "$first" | cut -d+ -f1)" ] || fail "restored at $(geometry), opened at $first"
echo "maximise and restore under openbox: $first, inside the screen throughout"

on_screen 1366x768 outside
xdotool windowsize "$window" 1200 600
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -le 1200 ] && [ "$HEIGHT" -le 600 ] || fail "asked for 1200 x 600 from outside, the window is ${WIDTH} x ${HEIGHT}"
[ "$WIDTH" -ge 1100 ] || [ "$HEIGHT" -ge 590 ] || fail "asked for 1200 x 600, the window shrank to ${WIDTH} x ${HEIGHT}"
echo "a size set from outside: 1200 x 600 gives ${WIDTH} x ${HEIGHT}"

on_screen 1024x600 netbook
inside 1024 600 || fail "on 1024 x 600 the window opens off the screen: $(geometry)"
echo "on 1024 x 600 the window opens at $(geometry)"
