#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test Zarvo Wave,
# plus any extra packages named as arguments (the helper scripts use this).
# Quiet and quick when everything is present; runs apt-get update only when
# something is missing, so repeated builds never touch the network.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # JUCE and what its Linux modules compile against
  juce-modules-source juce-tools
  libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  libfreetype-dev libfontconfig1-dev fonts-dejavu-core libjack-jackd2-dev
  # the renderer's FLAC files
  libsndfile1-dev
  # tests and benchmarks; clang for the sanitizer, thread and fuzz builds
  googletest libgtest-dev libgmock-dev libbenchmark-dev liblilv-dev
  clang libclang-rt-14-dev llvm
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "This account is not root and has no sudo. As root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Through env, as sudo drops the environment: jackd2 asks a question otherwise.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
