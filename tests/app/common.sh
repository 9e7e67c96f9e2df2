# Shared by the standalone app's checks: a private display, the app started
# in a private home folder, canvas points on the screen, and the sound the
# app keeps in its settings file. Source it with "$app" set to the app's
# path; it sets $work (removed at exit) and $DISPLAY.
for tool in Xvfb xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# A private display, so that nothing of the user's is touched. Screen size
# as SCREEN says (1366x768 by default).
start_display() {
  Xvfb -displayfd 3 -screen 0 "${SCREEN:-1366x768}x24" 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "skipped: Xvfb does not start here"; exit 77; }
  export DISPLAY=":$(cat "$work/display")"
}

# start_app HOME: the app with that home folder; sets $app_pid and $window.
start_app() {
  HOME="$1" "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Zarvo Wave$" | head -1)
  [ -n "$window" ] || fail "the app shows no window"
  sleep 2
}

# Where the canvas point (x, y) of the editor lies on the screen: the window
# has JUCE's 26-pixel title bar, and the 1120 x 900 canvas is scaled to fit
# the rest and centred.
to_screen() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  python3 -c "
w, h = $WIDTH, $HEIGHT - 26
s = min(w / 1120, h / 900)
print(int($X + (w - s * 1120) / 2 + s * $1), int($Y + 26 + (h - s * 900) / 2 + s * $2))"
}

# click_canvas X Y: a left click at a canvas point.
click_canvas() {
  local x y
  read -r x y < <(to_screen "$1" "$2")
  xdotool mousemove "$x" "$y" click 1
}

# Counts the header pixels in the editor's violet, where the app says that
# no audio output is open (canvas 404..734 x 18..46).
violet_in_header() {
  local x0 y0 x1 y1
  read -r x0 y0 < <(to_screen 404 18)
  read -r x1 y1 < <(to_screen 734 46)
  import -window root -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" -depth 8 ppm:- 2>/dev/null | python3 -c "
import re, sys
data = sys.stdin.buffer.read()
header = re.match(rb'P6\s+\d+\s+\d+\s+\d+\s', data)
pixels = data[header.end():] if header else b''
print(sum(1 for i in range(0, len(pixels) - 2, 3) if pixels[i] > 180 and pixels[i + 1] < 120 and pixels[i + 2] > 180))"
}

# saved HOME KEY: what the settings file in that home holds of the sound:
# "program", or a parameter's value by its identifier.
saved() {
  python3 "$here/saved_state.py" "$1/.config/Zarvo Wave.settings" "$2"
}

# within SECONDS COMMAND...: whether COMMAND succeeds within that time,
# tried every half second.
within() {
  local tries=$(($1 * 2))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}

# Whether the header says that no audio output is open.
says_no_output() { [ "$(violet_in_header)" -ge 20 ]; }

# The output-level light's brightness, 0 to 255 (canvas 380..390 x 26..36).
light_brightness() {
  local x y
  read -r x y < <(to_screen 385 31)
  import -window root -crop "1x1+$x+$y" -depth 8 txt:- 2>/dev/null | python3 -c "
import re, sys
m = re.search(r'\((\d+),(\d+),(\d+)', sys.stdin.read())
print(max(int(v) for v in m.groups()) if m else 0)"
}
