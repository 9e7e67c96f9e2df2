#!/usr/bin/env bash
# Plays the built plug-ins in a real DAW: Ardour 7, headless, through its Lua
# session tool with the "None (Dummy)" backend, in a private home folder.
# Both formats are found by Ardour's own scan, then for each:
#   - a chord renders as zarvo-render renders it (chorus and reverb off);
#   - a program chosen in Ardour, then edited, saved and reopened in a fresh
#     process, comes back and plays with the edits;
#   - automation of a skewed parameter (cutoff) and a choice (octave) is
#     heard where it was written;
#   - a MIDI controller learned for the cutoff is kept by a saved session and
#     moves the cutoff after reopening;
#   - a session whose instance had a preset of the user's loaded and edited
#     reopens naming that preset, marked as edited, with its controller;
#   - an MPE configuration message, a member channel's bend and a
#     tuning-standard retuning, played through Ardour's MIDI, sound as
#     zarvo-render renders them;
#   - a session whose instance was tuned to a Scala scale and switched to
#     MPE reopens tuned, without the file, and keeps both when saved again.
# Usage: run.sh BUILD_DIR (the directory holding zarvo-render and the bundles)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)

shopt -s nullglob
vst3=("$build"/ZarvoWave_artefacts/*/VST3/"Zarvo Wave.vst3")
lv2=("$build"/ZarvoWave_artefacts/*/LV2/"Zarvo Wave.lv2")
shopt -u nullglob
if [ ${#vst3[@]} -ne 1 ] || [ ${#lv2[@]} -ne 1 ] || [ ! -x "$build/zarvo-render" ]; then
  echo "run.sh: no single VST3 and LV2 bundle and zarvo-render under $build" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.config/ardour7/scripts"
ln -s "${vst3[0]}" "$HOME/.vst3/"
ln -s "${lv2[0]}" "$HOME/.lv2/"
cp "$here/zarvo_test_notes.lua" "$HOME/.config/ardour7/scripts/"

# Ardour reads VST3 plug-ins from the cache its scanner writes, and takes the
# cache as stale unless it is younger than the bundle by the whole second.
newest=$(find -L "${vst3[0]}" -printf '%T@\n' | sort -n | tail -n 1)
while [ "$(date +%s)" -le "${newest%.*}" ]; do sleep 0.2; done
if ! LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/Zarvo Wave.vst3" \
    > "$work/scan.log" 2>&1 || ! grep -q "Found Plugin: Zarvo Wave" "$work/scan.log"; then
  cat "$work/scan.log" >&2
  echo "ardour: Ardour's VST3 scanner did not find the plug-in" >&2
  exit 1
fi

analyse() { python3 "$here/analyse.py" "$@"; }
# Ardour 7.3 itself now and then corrupts its heap while it exports, and
# aborts soon after inside its export code ("double free or corruption",
# "munmap_chunk(): invalid pointer" in ARDOUR::PortExportChannel,
# ExportGraphBuilder or ExportProfileManager, often right after "Butler
# drops pool trash"). The same script with another LV2 synth, synthv1,
# aborts there in 4 runs of 20. The corruption is not always found where it
# is made: glibc's heap checks may abort later, as the session closes, in
# whatever frees memory next (a port of the auditioner in Session::destroy,
# or the plug-in's own state as Ardour deletes it). A whole reopened
# session with its export, run under valgrind (Ardour's Vamp plug-ins left
# out, as valgrind cannot run one of their libraries), shows no invalid read
# or write in Ardour or in the plug-in. Each session runs under gdb; a crash
# whose stack lies in Ardour's export code alone, or an abort by glibc's
# heap checks after an export, is run again (up to five times, in a clean
# folder; with twelve checks, three were too few to keep the suite from
# failing now and then on Ardour's crashes alone). Any other crash fails the
# check, and so does one with a frame of the plug-in's other than those
# freeing or allocating memory as glibc finds the heap broken.
reruns=0
luasession=$(grep -o '/usr/lib/ardour[0-9]*/luasession' "$(command -v ardour7-lua)")
ardour() {
  local try log=$work/gdb.log
  for try in 1 2 3 4 5; do
    case $1 in
      render|automate) rm -rf "$3.session" ;;
      save) rm -rf "$3" ;;
    esac
    (
      eval "$(grep '^export ' "$(command -v ardour7-lua)")"
      timeout 300 gdb -q -batch -ex run -ex 'bt 40' --args "$luasession" "$here/session.lua" "$@"
    ) > "$log" 2>&1
    if ! grep -q 'received signal' "$log"; then
      cat "$log"
      grep -q '^\[Inferior 1 (process [0-9]*) exited normally\]' "$log"
      return
    fi
    if { grep -q '^zarvo: exported$' "$log" && grep -q ' in malloc_printerr ' "$log"; } \
        || { grep -q 'ARDOUR::Export\|ARDOUR::PortExportChannel\|ARDOUR::SimpleExport' "$log" \
             && ! grep -q 'Zarvo Wave\|zarvo::\|Mivo' "$log"; }; then
      echo "(Ardour crashed in its own export code; session run again)"
      reruns=$((reruns + 1))
      continue
    fi
    crashed
    return 1
  done
  crashed
  return 1
}
# The log, then the crash's first frames again: the check shows only its end.
crashed() {
  cat "$log"
  echo "crash:"
  grep -E 'received signal|^(free|malloc|double free|corrupted)|^#([0-9]|1[01]) ' "$log"
}
render() { "$build/zarvo-render" "$@" > /dev/null 2>&1; }

cd "$work"
analyse midi chord chord.mid
analyse midi single single.mid
analyse midi chord-cc chord-cc.mid
analyse midi chord-mpe chord-mpe.mid
render chord.mid --tail 2 --set chorus=0 --set rmix=0 -o plain.wav
render chord-mpe.mid --tail 2 --set chorus=0 --set rmix=0 -o mpe.wav
# Nineteen equal tones, degree 0 on middle C, as a state holds them: the
# scale's text and each key's pitch.
python3 -c "print('19 equal\n19\n' + ''.join('%.6f\n' % (1200 * k / 19) for k in range(1, 20)), end='')" > 19.scl
tuning_xml=$(python3 -c "
from xml.sax.saxutils import quoteattr
pitches = ' '.join('%.9g' % (60 + 12 * (key - 60) / 19) for key in range(128))
print('<TUNING name=\"19\" mappingName=\"\" scale=%s mapping=\"\" pitches=\"%s\"/>' % (quoteattr(open('19.scl').read()), pitches))")
render chord.mid --tail 2 --preset "Wave Pluck" --set cutoff=1000 --set volume=-9 --set chorus=0 --set rmix=0 --scl 19.scl -o tuned.wav
render chord.mid --tail 2 --preset "Wave Pluck" --set cutoff=1000 --set volume=-9 --set chorus=0 --set rmix=0 -o edited.wav
for look in "dark 0 400" "bright +1 8000"; do
  set -- $look
  render single.mid --tail 1 --set chorus=0 --set rmix=0 --set dmix=0 --set blvl=0 --set uni=1 --set apos=0.67 \
    --set aoct="$2" --set cutoff="$3" -o "$1.wav"
done

passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@" > "$work/log" 2>&1; then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    echo "FAILED  $name"
    grep -v '^\[' "$work/log" | tail -n 15 | sed 's/^/        /'
  fi
}

render_matches() { ardour render "$1" "$work/render-$1.wav" && analyse match "render-$1.wav" plain.wav; }
expressive() {
  ardour render "$1" "$work/mpe-$1.wav" mpe && analyse match "mpe-$1.wav" mpe.wav && ! analyse match "mpe-$1.wav" plain.wav
}
recall() {
  ardour save "$1" "$work/recall-$1" && ardour reopen "$1" "$work/recall-$1" "$work/recall-$1.wav" &&
    analyse match "recall-$1.wav" edited.wav
}
automation() { ardour automate "$1" "$work/automation-$1.wav" && analyse automation "automation-$1.wav" dark.wav bright.wav; }
# Controller 74 learned for the cutoff as the user's default: the instance
# starts with it and the session keeps it; reopened without the default, the
# controller still moves the cutoff as in a render that has it.
learned() {
  local defaults="$HOME/.config/Zarvo Wave/midi-learn.xml" saved=0
  mkdir -p "$(dirname "$defaults")"
  echo '<MIDI_LEARN><CC number="74" param="cutoff"/></MIDI_LEARN>' > "$defaults"
  render chord-cc.mid --tail 2 --preset "Wave Pluck" --set cutoff=1000 --set volume=-9 --set chorus=0 --set rmix=0 \
    -o learned.wav && ardour save "$1" "$work/learn-$1" cc || saved=1
  rm -f "$defaults"
  [ "$saved" -eq 0 ] && ardour reopen "$1" "$work/learn-$1" "$work/learn-$1.wav" && analyse match "learn-$1.wav" learned.wav &&
    ! analyse match "learn-$1.wav" edited.wav
}

# The plug-in's window cannot be driven here, so the preset of the user's is
# written into the saved state as the window would have left it: its path,
# and the mark of an edit when it was edited. The session is reopened,
# played and saved again by Ardour, whose program and state calls must leave
# both as they were. Played as loaded, nothing moves; edited, the learned
# controller moves the cutoff as well.
user_preset() {
  local defaults="$HOME/.config/Zarvo Wave/midi-learn.xml" saved=0 dir=$work/user-$1-$2
  local mark=() cc=() sound=edited.wav
  [ "$2" = edited ] && mark=(presetEdited=1) cc=(cc) sound=learned.wav
  mkdir -p "$(dirname "$defaults")"
  echo '<MIDI_LEARN><CC number="74" param="cutoff"/></MIDI_LEARN>' > "$defaults"
  ardour save "$1" "$dir" "${cc[@]}" || saved=1
  rm -f "$defaults"
  [ "$saved" -eq 0 ] && python3 "$here/state.py" set "$dir/zarvo.ardour" preset="Pads/Mine" "${mark[@]}" &&
    ardour reopen "$1" "$dir" "$dir.wav" save && analyse match "$dir.wav" "$sound" &&
    python3 "$here/state.py" show "$dir/resaved.ardour" | tee "$work/shown" &&
    grep -qx 'preset=Pads/Mine' "$work/shown" && grep -qx 'program=17' "$work/shown" && grep -qx 'LEARNED=1' "$work/shown" &&
    if [ "$2" = edited ]; then
      # Saved after the controller moved the cutoff: a state asked of the plug-in anew.
      grep -qx 'presetEdited=1' "$work/shown" && ! grep -qx 'CUTOFF=1000' "$work/shown"
    else
      ! grep -q '^presetEdited=' "$work/shown" && grep -qx 'CUTOFF=1000' "$work/shown"
    fi
}

# The plug-in's window cannot be driven here, so the tuning and the MPE switch
# are written into the saved state as the window leaves them; reopened, the
# chord plays in nineteen equal tones (on channel 1, MPE's manager channel, it
# sounds as without MPE), and saved again, the state keeps both.
tuned() {
  local dir=$work/tuned-$1
  ardour save "$1" "$dir" &&
    python3 "$here/state.py" child "$dir/zarvo.ardour" "$tuning_xml" &&
    python3 "$here/state.py" child "$dir/zarvo.ardour" '<MPE on="1" lower="15" upper="0" pressure="Cutoff" slide="Position"/>' &&
    ardour reopen "$1" "$dir" "$dir.wav" save && analyse match "$dir.wav" tuned.wav && ! analyse match "$dir.wav" edited.wav &&
    python3 "$here/state.py" show "$dir/resaved.ardour" | tee "$work/shown" &&
    grep -qx 'TUNING=19' "$work/shown" && grep -qx 'MPE=1' "$work/shown"
}

for format in VST3 LV2; do
  check "$format: a chord in Ardour sounds as zarvo-render renders it" render_matches "$format"
  check "$format: MPE and a tuning-standard retuning through Ardour sound as zarvo-render renders them" expressive "$format"
  check "$format: a program edited, saved and reopened plays the edits" recall "$format"
  check "$format: cutoff and octave automation is heard where written" automation "$format"
  check "$format: a learned MIDI controller is kept by the session and moves the cutoff" learned "$format"
  check "$format: a user's preset is named again after reopening, unmarked" user_preset "$format" as-loaded
  check "$format: a user's preset, edited, is named and marked again after reopening" user_preset "$format" edited
  check "$format: a Scala tuning and MPE are recalled by the session, without the file" tuned "$format"
done

echo "ardour: $passed passed, $failed failed ($reruns sessions run again after a crash in Ardour's export code)"
[ "$failed" -eq 0 ]
