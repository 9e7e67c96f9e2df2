#!/usr/bin/env bash
# Installs what is missing, builds the tests and runs every one through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_BUILD_TESTS=ON >/dev/null
cmake --build build/tests
ctest --test-dir build/tests --output-on-failure -j 2
