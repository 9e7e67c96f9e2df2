#!/usr/bin/env bash
# Installs what is missing, builds Release, installs the plug-ins for the
# current user and starts the standalone app (or says why it cannot).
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

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: the standalone app is built at '$artefacts/Standalone/Zarvo Wave' but cannot open a window here."
  exit 0
fi
exec "$artefacts/Standalone/Zarvo Wave"
