#!/usr/bin/env bash
# Installs what is missing, builds Release, installs the plug-ins and the
# renderer for the current user and starts the standalone app; without a
# display it renders a demo into WAV files instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/release

artefacts=build/release/ZarvoWave_artefacts/Release
install_bundle() {
  local from=$1 to=$2
  mkdir -p "$to"
  rm -rf "$to/$(basename "$from")"
  cp -R "$from" "$to/"
  echo "Installed $to/$(basename "$from")"
}
install_bundle "$artefacts/VST3/Zarvo Wave.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Zarvo Wave.lv2" "$HOME/.lv2"
mkdir -p "$HOME/.local/bin"
install -m 755 build/release/zarvo-render "$HOME/.local/bin/zarvo-render"
echo "Installed $HOME/.local/bin/zarvo-render"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: the standalone app is built at '$artefacts/Standalone/Zarvo Wave' but cannot open a window here."
  echo "Rendering the demo phrase on a few factory presets instead:"
  mkdir -p renders
  for preset in "Init" "Neon Horizon" "Zarvo Lead" "Bell Scan Keys" "Digital Rain"; do
    # --force: renders of an earlier version carry no mark of the renderer.
    build/release/zarvo-render --force --quiet --preset "$preset" -o "renders/demo-${preset// /-}.wav"
  done
  echo "The demo WAV files are in $(pwd)/renders"
  exit 0
fi
exec "$artefacts/Standalone/Zarvo Wave"
