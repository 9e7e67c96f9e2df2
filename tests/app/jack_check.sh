#!/usr/bin/env bash
# The standalone app in a Linux studio: with a JACK server running (the dummy
# driver) it registers as a client named after the product with two outputs
# wired to the system playback, and a note played on its on-screen keyboard
# (a synthetic click) is heard there; started with no audio device at all,
# it says so in its window. Exits 77 (skipped) where this machine cannot run
# a JACK server or a virtual display.
# usage: standalone_check.sh PATH_TO_STANDALONE_APP
set -uo pipefail
app=$1
for tool in jackd jack_lsp jack_rec jack_wait Xvfb xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# A private display and JACK server, so that nothing of the user's is touched.
Xvfb -displayfd 3 -screen 0 1366x768x24 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "skipped: Xvfb does not start here"; exit 77; }
export DISPLAY=":$(cat "$work/display")"
export JACK_DEFAULT_SERVER="zarvo-test-$$"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null 2>&1 || { echo "skipped: no JACK server runs here: $(tail -1 "$work/jackd.log")"; exit 77; }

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
# Counts the header pixels in the editor's violet, where the app says that
# no audio output is open (canvas 404..734 x 18..46).
violet_in_header() {
  read -r x0 y0 < <(to_screen 404 18)
  read -r x1 y1 < <(to_screen 734 46)
  import -window root -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" -depth 8 ppm:- 2>/dev/null | python3 -c "
import re, sys
data = sys.stdin.buffer.read()
header = re.match(rb'P6\s+\d+\s+\d+\s+\d+\s', data)
pixels = data[header.end():] if header else b''
print(sum(1 for i in range(0, len(pixels) - 2, 3) if pixels[i] > 180 and pixels[i + 1] < 120 and pixels[i + 2] > 180))"
}
start_app() {
  HOME="$1" "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Zarvo Wave$" | head -1)
  [ -n "$window" ] || fail "the app shows no window"
  sleep 2
}

# With JACK running, on a first start.
mkdir -p "$work/home1"
start_app "$work/home1"
for _ in $(seq 100); do jack_lsp | grep -q "^Zarvo Wave:out_2$" && break; sleep 0.1; done
ports=$(jack_lsp -c)
echo "$ports" | grep -q "^Zarvo Wave:out_1$" || fail "no JACK client 'Zarvo Wave' with output out_1: $ports"
echo "$ports" | grep -A1 "^Zarvo Wave:out_1$" | grep -q "system:playback_1" || fail "out_1 is not connected to the system playback"
echo "$ports" | grep -A1 "^Zarvo Wave:out_2$" | grep -q "system:playback_2" || fail "out_2 is not connected to the system playback"
[ "$(violet_in_header)" -lt 20 ] || fail "the app says no audio output is open while JACK plays it"

jack_rec -f "$work/note.wav" -d 3 -b 16 "Zarvo Wave:out_1" "Zarvo Wave:out_2" >/dev/null 2>&1 &
recorder=$!
sleep 0.5
read -r kx ky < <(to_screen 560 870)   # a white key in the middle of the keyboard
xdotool mousemove "$kx" "$ky" mousedown 1
sleep 0.8
xdotool mouseup 1
wait "$recorder"
peak=$(python3 -c "
import struct, wave
w = wave.open('$work/note.wav')
frames = w.readframes(w.getnframes())
print(max(abs(v) for v in struct.unpack('<%dh' % (len(frames) // 2), frames)) / 32768)")
python3 -c "import sys; sys.exit(0 if $peak > 0.01 else 1)" || fail "a click on the keyboard was not heard through JACK (peak $peak)"
kill "$app_pid"; wait "$app_pid" 2>/dev/null

# No JACK server and no sound card: the window says so.
kill "${pids[1]}"; wait "${pids[1]}" 2>/dev/null
mkdir -p "$work/home2"
start_app "$work/home2"
if aplay -l 2>/dev/null | grep -q '^card'; then
  echo "this machine has a sound card: the no-device message is not checked"
else
  said=0
  for _ in $(seq 20); do
    [ "$(violet_in_header)" -ge 20 ] && { said=1; break; }
    sleep 0.5
  done
  [ "$said" = 1 ] || fail "with no audio device the window does not say so"
fi
echo "JACK client 'Zarvo Wave' with two outputs to the system playback; a clicked note peaked at $peak"
