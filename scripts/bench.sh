#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh valgrind
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVO_BUILD_TESTS=OFF -DZARVO_BUILD_BENCH=ON >/dev/null
cmake --build build/bench --target zarvo_bench zarvo_editor_bench zarvo_instructions zarvo_lv2_instructions zarvo_clicks
build/bench/bench/zarvo_bench "$@"
build/bench/bench/zarvo_editor_bench "$@"
bash bench/instructions.sh build/bench/bench/zarvo_instructions
bash bench/instructions.sh build/bench/bench/zarvo_lv2_instructions
build/bench/bench/zarvo_clicks
