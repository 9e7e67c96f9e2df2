#!/usr/bin/env bash
# The standalone app keeps the sound, whatever the musician presses and
# however it ends. A knob is clicked (nothing else has had focus), then
# Tab, Return, Space and Return: no program may be stepped and no dialog opened.
# The knob is then turned with the mouse wheel and the app ended at once by
# its close button, Ctrl-C (SIGINT), SIGTERM and SIGHUP, and, a few seconds
# after the edit, by SIGKILL: the settings file must hold the edit and the
# first program every time. Then Options > "Reset to default state" must
# keep the line that says no audio output is open. Runs on a private display
# with no audio device; exits 77 (skipped) where that cannot run.
# usage: exits_check.sh PATH_TO_STANDALONE_APP
set -uo pipefail
app=$1
source "$(dirname "$0")/common.sh"
start_display

# The default cutoff, 6 kHz, as a state may write it back (to a float's grain).
is_default_cutoff() { python3 -c "import sys; sys.exit(0 if abs(float('$1') - 6000.0) < 0.01 else 1)" 2>/dev/null; }
click_close() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove "$((X + WIDTH - 21))" "$((Y + 13))" click 1
}
ended_within() {
  for _ in $(seq $(($1 * 10))); do kill -0 "$app_pid" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
# What the app was doing, for a failure's report.
show_app_threads() {
  echo "--- the app's log:" >&2
  tail -20 "$work/app.log" >&2
  command -v gdb >/dev/null && timeout 60 gdb -p "$app_pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E "^(Thread|#)" >&2
}
for way in close INT TERM HUP KILL; do
  home=$work/home-$way
  mkdir -p "$home"
  start_app "$home"
  click_canvas 980 326   # the Cutoff knob
  sleep 0.3
  xdotool key Tab Return space Return
  sleep 0.5
  xdotool search --onlyvisible --name "Audio/MIDI Settings" >/dev/null 2>&1 && fail "a key press after a knob click opened the audio settings"
  read -r kx ky < <(to_screen 980 326)
  xdotool mousemove "$kx" "$ky" click 4 click 4 click 4 click 4
  sleep 0.3
  case $way in
    close)
      click_close
      # Once seen on a CI machine: the app still ran 10 s after the click.
      # Whether the click never arrived (the window is still there) or the
      # app hangs on its way out (the window has gone) is told apart here;
      # only a hang is a fault of the app, and its threads are shown.
      if ! ended_within 10 && xdotool search --onlyvisible --name "^Zarvo Wave$" >/dev/null 2>&1; then
        echo "the close button's click was not taken; clicked again (window: $(xdotool getwindowgeometry "$window" 2>&1 | tr '\n' ' '))"
        click_close
      fi ;;
    KILL)
      sleep 4
      kill -KILL "$app_pid" ;;
    *)
      kill -"$way" "$app_pid" ;;
  esac
  ended_within 10 || { show_app_threads; fail "the app did not end on $way"; }
  wait "$app_pid" 2>/dev/null
  program=$(saved "$home" program)
  cutoff=$(saved "$home" cutoff)
  [ "$program" = 0 ] || fail "after $way the saved program is '$program', not the first"
  [ "$cutoff" != missing ] && ! is_default_cutoff "$cutoff" || fail "after $way the cutoff edit was not saved ('$cutoff')"
  echo "$way: program $program, cutoff $cutoff kept"
done

# Options > "Reset to default state": the new editor still says that no
# audio output is open (there is none here).
home=$work/home-reset
mkdir -p "$home"
start_app "$home"
if aplay -l 2>/dev/null | grep -q '^card'; then
  echo "this machine has a sound card: the reset is not checked"
  exit 0
fi
says_no_output || fail "with no audio device the window does not say so"
read -r kx ky < <(to_screen 980 326)
xdotool mousemove "$kx" "$ky" click 4 click 4
sleep 2.5
! is_default_cutoff "$(saved "$home" cutoff)" || fail "the edit before the reset was not saved"
eval "$(xdotool getwindowgeometry --shell "$window")"
# Once seen on a loaded machine: the menu was not open yet half a second
# after the click on Options, so the click meant for its item went nowhere.
# The menu is given longer, and one more try after Escape closes whatever
# did open; a reset that does not reset fails both.
reset_from_menu() {
  xdotool mousemove "$((X + 20))" "$((Y + 13))" click 1   # Options
  sleep 1.5
  xdotool mousemove "$((X + 112))" "$((Y + 110))" click 1   # its last item, "Reset to default state"
  sleep 2.5
  is_default_cutoff "$(saved "$home" cutoff)"
}
if ! reset_from_menu; then
  echo "the sound was not reset after the menu's item was clicked; closing any menu and trying once more"
  xdotool key Escape
  sleep 0.5
  reset_from_menu || fail "Options > Reset to default state did not reset the sound"
fi
says_no_output || fail "after a reset the window no longer says that no audio output is open"
echo "the line about the missing audio output survives a reset"
