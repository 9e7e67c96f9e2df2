#!/usr/bin/env bash
# Installs what is missing, then runs every test:
#   1. the whole suite through CTest (engine, plug-in, editor, renderer, real
#      VST3 and LV2 hosting through JUCE, LV2 hosting through lilv, threads);
#   2. the engine and plug-in suites again under AddressSanitizer and
#      UndefinedBehaviorSanitizer, then each libFuzzer target for a bounded time;
#   3. the thread test under ThreadSanitizer;
#   4. the engine suite cross-built for 64-bit ARM and run under qemu-user;
#   5. the built plug-ins played in Ardour, headless (tests/ardour/run.sh).
# Each sanitizer build has its own directory. FUZZ_SECONDS sets the fuzzing time.
set -euo pipefail
cd "$(dirname "$0")/.."

# Test tools only, so the main command stays lean: Ardour, gdb and Python for
# the DAW sessions, the LV2 schemas and sord_validate for the bundle's metadata,
# the ARM cross compiler and qemu-user for the engine on aarch64, and the
# validators of the desktop entry and metainfo the install puts in place, and
# a JACK server, a virtual display, a mouse and a window manager for the
# standalone app.
bash scripts/setup.sh ardour python3 lv2-dev sordi g++-aarch64-linux-gnu qemu-user desktop-file-utils appstream \
  jackd2 xvfb xdotool imagemagick openbox wmctrl gdb
passed=0
fuzz_seconds=${FUZZ_SECONDS:-60}

echo "== Test suite"
cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_BUILD_TESTS=ON >/dev/null
cmake --build build/tests
ctest --test-dir build/tests --output-on-failure -j 2
passed=$((passed + 1))

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
CC=clang CXX=clang++ cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARVO_SANITIZE=address,undefined -DZARVO_BUILD_FUZZERS=ON >/dev/null
cmake --build build/asan --target engine_tests plugin_tests StateFuzzer MidiFuzzer
build/asan/tests/engine_tests --gtest_brief=1
build/asan/tests/plugin_tests --gtest_brief=1
passed=$((passed + 1))

for target in State Midi; do
  corpus=build/asan/corpus-$target
  mkdir -p "$corpus"
  seeds=fuzz/corpus/$(echo "$target" | tr '[:upper:]' '[:lower:]')
  regressions=fuzz/regressions/$(echo "$target" | tr '[:upper:]' '[:lower:]')
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "-- ${target}Fuzzer: replaying kept regression inputs"
    build/asan/fuzz/${target}Fuzzer "$regressions"/*
  fi
  echo "-- ${target}Fuzzer for ${fuzz_seconds} s"
  build/asan/fuzz/${target}Fuzzer "$corpus" "$seeds" -max_total_time="$fuzz_seconds" -timeout=20 \
    -rss_limit_mb=4096 -artifact_prefix=build/asan/${target}- -print_final_stats=1 2>&1 | grep -E "stat::number_of_executed_units|ERROR|crash|SUMMARY" || true
  if ls build/asan/${target}-crash-* build/asan/${target}-timeout-* build/asan/${target}-oom-* >/dev/null 2>&1; then
    echo "${target}Fuzzer found a failing input (kept in build/asan/)" >&2
    exit 1
  fi
  passed=$((passed + 1))
done

echo "== ThreadSanitizer"
CC=clang CXX=clang++ cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_SANITIZE=thread >/dev/null
cmake --build build/tsan --target thread_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" build/tsan/tests/thread_tests --gtest_brief=1
passed=$((passed + 1))

echo "== Engine on aarch64, under qemu-user"
cmake -S . -B build/aarch64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DZARVO_ENGINE_ONLY=ON -DZARVO_BUILD_TESTS=ON >/dev/null
cmake --build build/aarch64
ctest --test-dir build/aarch64 --output-on-failure -j 2
passed=$((passed + 1))

echo "== Ardour sessions"
bash tests/ardour/run.sh build/tests
passed=$((passed + 1))

echo "suites: $passed passed, 0 failed"
