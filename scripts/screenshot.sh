#!/usr/bin/env bash
# Starts the standalone app on a virtual display and saves a PNG of its window.
# Usage: scripts/screenshot.sh [output.png] [WIDTHxHEIGHT]
#   (default docs/screenshot.png on a 1400x1100 screen; the window opens at
#   the largest size that fits the screen, as on a laptop)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
screen=${2:-1400x1100}
if ! [[ $screen =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "screen size must be WIDTHxHEIGHT, not '$screen'" >&2
  exit 2
fi

bash scripts/setup.sh xvfb x11-utils imagemagick
app="build/release/ZarvoWave_artefacts/Release/Standalone/Zarvo Wave"
if [ ! -x "$app" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVO_BUILD_TESTS=OFF >/dev/null
  cmake --build build/release --target ZarvoWave_Standalone
fi

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
home=$(mktemp -d)   # a fresh settings file: the app opens as a new user sees it
cleanup() { kill "$app_pid" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT
sleep 1

HOME="$home" DISPLAY="$display" "$app" >/dev/null 2>&1 &
app_pid=$!

window=""
for _ in $(seq 1 60); do
  window=$(DISPLAY="$display" xwininfo -root -tree 2>/dev/null | awk '/"Zarvo Wave"/ { print $1; exit }')
  [ -n "$window" ] && break
  sleep 0.5
done
if [ -z "$window" ]; then
  echo "The app's window did not appear." >&2
  exit 1
fi
sleep 2   # let the first timer ticks and paints settle

mkdir -p "$(dirname "$out")"
DISPLAY="$display" import -window "$window" "$out"
echo "Saved $out"
