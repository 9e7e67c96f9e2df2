#!/usr/bin/env bash
# The standalone app in a Linux studio: with a JACK server running (the dummy
# driver) it registers as a client named after the product with two outputs
# wired to the system playback, and a note played on its on-screen keyboard
# (a synthetic click) is heard there, and so is one sent from a JACK
# sequencer to its JACK MIDI input. When the server is killed, the window
# says so; when it starts again, the app plays through it, wired as before.
# Started with no audio device at all, it says so in its window, and takes
# up a server started later. Exits 77 (skipped) where this machine cannot run
# a JACK server or a virtual display.
# usage: jack_check.sh PATH_TO_STANDALONE_APP
set -uo pipefail
app=$1
source "$(dirname "$0")/common.sh"
for tool in jackd jack_lsp jack_rec jack_wait jack_connect jack_midiseq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
start_display
# A private JACK server, so that nothing of the user's is touched. JACK's
# registry (shared by every user of the machine) holds eight servers and
# frees an entry only for a new server of the same name, so the name is the
# same on every run: one that never unregistered is taken over next time.
export JACK_DEFAULT_SERVER="zarvo-test-$(id -u)"
run_jackd() {
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  pids+=($jackd_pid)
  jack_wait -w -t 10 >/dev/null 2>&1
}
if ! run_jackd && grep -q "Too many servers" "$work/jackd.log" && ! pgrep -x 'jackd|jackdbus' >/dev/null; then
  # Filled by servers of other names that died unregistered; with no server
  # of anybody's running it holds nothing alive, and JACK makes it anew.
  rm -f /dev/shm/jack-shm-registry
  run_jackd
fi
jack_wait -c >/dev/null 2>&1 || { echo "skipped: no JACK server runs here: $(tail -1 "$work/jackd.log")"; exit 77; }

# peak_of FILE: the peak of a 16-bit WAV file, full scale 1.
peak_of() {
  python3 -c "
import struct, wave
w = wave.open('$1')
frames = w.readframes(w.getnframes())
print(max(abs(v) for v in struct.unpack('<%dh' % (len(frames) // 2), frames)) / 32768)"
}

# With JACK running, on a first start.
mkdir -p "$work/home1"
start_app "$work/home1"
for _ in $(seq 100); do jack_lsp | grep -q "^Zarvo Wave:out_2$" && break; sleep 0.1; done
ports=$(jack_lsp -c)
echo "$ports" | grep -q "^Zarvo Wave:out_1$" || fail "no JACK client 'Zarvo Wave' with output out_1: $ports"
echo "$ports" | grep -A1 "^Zarvo Wave:out_1$" | grep -q "system:playback_1" || fail "out_1 is not connected to the system playback"
echo "$ports" | grep -A1 "^Zarvo Wave:out_2$" | grep -q "system:playback_2" || fail "out_2 is not connected to the system playback"
! says_no_output || fail "the app says no audio output is open while JACK plays it"

jack_rec -f "$work/note.wav" -d 3 -b 16 "Zarvo Wave:out_1" "Zarvo Wave:out_2" >/dev/null 2>&1 &
recorder=$!
sleep 0.5
read -r kx ky < <(to_screen 560 870)   # a white key in the middle of the keyboard
xdotool mousemove "$kx" "$ky" mousedown 1
sleep 0.8
xdotool mouseup 1
wait "$recorder"
peak=$(peak_of "$work/note.wav")
python3 -c "import sys; sys.exit(0 if $peak > 0.01 else 1)" || fail "a click on the keyboard was not heard through JACK (peak $peak)"

# record FILE: two seconds of the app's outputs; prints their peak.
record() {
  jack_rec -f "$1" -d 2 -b 16 "Zarvo Wave:out_1" "Zarvo Wave:out_2" >/dev/null 2>&1
  peak_of "$1"
}
loud() { python3 -c "import sys; sys.exit(0 if $1 > 0.01 else 1)"; }
# play_through_jack_midi: a looping note from a JACK sequencer into the app's MIDI port.
play_through_jack_midi() {
  jack_midiseq zarvo-seq 24000 0 "$1" 12000 >/dev/null 2>&1 &
  seq_pid=$!
  pids+=($seq_pid)
  for _ in $(seq 50); do jack_lsp | grep -q "^zarvo-seq:out$" && break; sleep 0.1; done
  jack_connect zarvo-seq:out "Zarvo Wave MIDI:midi_in" || fail "the app has no JACK MIDI input: $(jack_lsp)"
}
start_jackd() { run_jackd || fail "the JACK server does not start again"; }
# wired: the app's outputs are back and go to the system playback.
wired() {
  local ports
  ports=$(jack_lsp -c)
  echo "$ports" | grep -A1 "^Zarvo Wave:out_1$" | grep -q "system:playback_1" &&
    echo "$ports" | grep -A1 "^Zarvo Wave:out_2$" | grep -q "system:playback_2"
}

# A note through JACK MIDI, as from a JACK sequencer or a controller routed there.
play_through_jack_midi 60
midi_peak=$(record "$work/midi.wav")
loud "$midi_peak" || fail "a note sent to the app's JACK MIDI input was not heard (peak $midi_peak)"
lit=$(light_brightness)

# The server goes while the note sounds: the window says so, and its level
# light goes dark. It comes back: the app plays through it again, wired as
# before, and hears MIDI.
kill "$jackd_pid"; wait "$jackd_pid" 2>/dev/null
kill "$seq_pid" 2>/dev/null
within 10 says_no_output || fail "with the JACK server gone the window does not say that no audio output is open"
dark=$(light_brightness)
[ "$dark" -lt "$lit" ] && [ "$dark" -le 60 ] || fail "with the JACK server gone the level light stays lit ($dark, $lit while playing, about 49 when dark)"
start_jackd
within 15 wired || fail "the app did not come back to the restarted JACK server: $(jack_lsp -c)"
play_through_jack_midi 64
again_peak=$(record "$work/again.wav")
loud "$again_peak" || fail "after the JACK server restarted, a MIDI note was not heard (peak $again_peak)"
kill "$seq_pid"
! says_no_output || fail "the app still says no audio output is open while JACK plays it again"
kill "$app_pid"; wait "$app_pid" 2>/dev/null

# No JACK server and no sound card: the window says so.
kill "$jackd_pid"; wait "$jackd_pid" 2>/dev/null
mkdir -p "$work/home2"
start_app "$work/home2"
if aplay -l 2>/dev/null | grep -q '^card'; then
  echo "this machine has a sound card: the no-device message is not checked"
else
  within 10 says_no_output || fail "with no audio device the window does not say so"
fi
# A server started after the app is taken up while nothing plays.
start_jackd
within 15 wired || fail "a JACK server started after the app was not taken up: $(jack_lsp -c)"
echo "JACK client 'Zarvo Wave' with two outputs to the system playback; a clicked note peaked at $peak,"
echo "a JACK MIDI note at $midi_peak, and $again_peak after the server restarted; a later server is taken up"
