#!/usr/bin/env bash
# Builds everything and runs every test: unit, sanitizer, service, shell and
# end-to-end, then the Windows core under Wine. Ends with a table of its
# phases and their wall-clock seconds, also when a phase fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib/phases.sh
trap phases_report EXIT
jobs=$(nproc)

phase "packages (apt)" scripts/install-deps.sh
phase "npm packages" scripts/npm-deps.sh
# The real speech model for the tests that check words (KELVORA_NO_REAL_MODEL=1
# runs without it and leaves those out).
phase "real speech model" scripts/real-model.sh
# Every source in the house style (scripts/format.sh rewrites them).
phase "format check" scripts/check-format.sh

# The test and sanitizer trees share one whisper.cpp build with two of its
# kernel variants (enough to test the choice between them); it is built
# without sanitizers, like all third-party code here. Release builds
# (scripts/run.sh) have every variant. The clang tree uses this GCC build
# too, rather than making its own (which would replace it).
kernels=(-DKELVORA_WHISPER_KERNELS=test -DKELVORA_WHISPER_C_COMPILER=/usr/bin/cc
  -DKELVORA_WHISPER_CXX_COMPILER=/usr/bin/c++)
phase "whisper.cpp (test kernels)" third_party/whisper/build-whisper.sh \
  build/deps/whisper-test /usr/bin/cc /usr/bin/c++ test
# Line tables only (-g1): backtraces and sanitizer reports still name file
# and line, and the trees compile a quarter faster than with full -g. The
# test tree stays at -O2, the level its benchmarks' figures were taken at.
# The sanitizer trees are built at -O1, as both sanitizers' guides advise:
# instrumented -O2 compiles take far longer and find nothing more.
lines=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
sanitizer_lines=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
# The Linux trees are unity builds (CMake joins each target's sources into a
# few files): 30% less compiling, since every source of a target shares its
# headers' templates once. The Windows tree keeps one object per source, so a
# source of the app, shell, speech or audio code that leans on another's
# includes or clashes with another's names still fails there.
unity=(-DCMAKE_UNITY_BUILD=ON)
# Tests run side by side; end-to-end files on the service's built-in port
# each have a network of their own, or else take turns, and each webview test
# counts as two processors unless it mostly waits (tests/e2e/CMakeLists.txt).
# Asked to run without the real speech model: every test but those that need it.
without_real_model=()
if [ "${KELVORA_NO_REAL_MODEL:-}" = 1 ]; then without_real_model=(-LE real_model); fi
run_tests() { ctest --test-dir "$@" "${without_real_model[@]}" --output-on-failure --no-tests=error -j"$jobs"; }

# Each tree's build runs beside the tests of the tree before it (see beside
# in scripts/lib/phases.sh); the Windows build beside the sanitizer trees'.
# Test build: automation allowed, every test and benchmark built.
phase "test tree: configure" cmake -S . -B build/test -DKELVORA_AUTOMATION=ON -DKELVORA_TESTS=ON \
  "${kernels[@]}" "${lines[@]}" "${unity[@]}"
phase "test tree: build" cmake --build build/test -j"$jobs"

# The native code again under sanitizers: tests labelled "unit" or "asan" in
# an ASan+UBSan tree, tests labelled "tsan" in a ThreadSanitizer tree, which
# builds only the programs of those tests. The ASan+UBSan tree is built with
# clang, which compiles it in about 60% of GCC's processor time, so the
# project's code meets both compilers (and their sanitizers) in every run.
# A tree left by a GCC configure starts over: a cache keeps its compiler.
grep -qs '^CMAKE_CXX_COMPILER:.*clang++' build/asan/CMakeCache.txt || rm -rf build/asan
phase "asan tree: configure" env CC=clang CXX=clang++ cmake -S . -B build/asan -DKELVORA_SANITIZE=address,undefined \
  -DKELVORA_AUTOMATION=ON -DKELVORA_BENCH=OFF "${kernels[@]}" "${sanitizer_lines[@]}" "${unity[@]}"
beside asan phase "asan tree: build" cmake --build build/asan -j"$jobs"
phase "test tree: tests" run_tests build/test
# The Debian packages, made from the test tree with the packaging of
# scripts/package.sh (marked "+test"; the model package carries the real
# model of build/deps/real-model), checked, then installed with no network,
# used and purged on this machine (as root only: CI's throwaway machines).
if [ "${KELVORA_NO_REAL_MODEL:-}" = 1 ]; then
  echo "test.sh: KELVORA_NO_REAL_MODEL=1: the packages are not made (kelvora-model-tiny carries the real model)" >&2
else
  phase "packages: build and check" scripts/check-packages.sh build/test
  phase "packages: install and purge" tests/packages/install-test.sh build/test/packages
fi
wait_beside asan

phase "tsan tree: configure" cmake -S . -B build/tsan -DKELVORA_SANITIZE=thread \
  -DKELVORA_AUTOMATION=ON -DKELVORA_BENCH=OFF "${kernels[@]}" "${sanitizer_lines[@]}" "${unity[@]}"
beside tsan phase "tsan tree: build" cmake --build build/tsan -j"$jobs" --target kelvora_tests_tsan
# The Windows core, cross-built with mingw-w64 and tested under Wine at the end.
beside windows scripts/test-windows.sh build
phase "asan tree: tests" run_tests build/asan -L 'unit|asan'
wait_beside tsan

# Every libFuzzer harness once over its committed seed corpus (scripts/fuzz.sh runs them long).
phase "fuzz tree: configure" env CC=clang CXX=clang++ cmake -S . -B build/fuzz -DKELVORA_FUZZ=ON "${unity[@]}"
beside fuzz phase "fuzz tree: build" cmake --build build/fuzz -j"$jobs"
# Only what kelvora_tests_tsan built may run: a tsan test outside it would run
# a binary some earlier build left behind.
if ! diff <(ctest --test-dir build/tsan -N -L tsan | sed -n 's/^ *Test *#[0-9]*: //p' | sort) \
  build/tsan/kelvora-tests-tsan.txt; then
  echo "test.sh: the tsan tests above are not made with kelvora_test() (cmake/KelvoraTargets.cmake)" >&2
  exit 1
fi
phase "tsan tree: tests" run_tests build/tsan -L tsan
wait_beside fuzz
phase "fuzz tree: tests" run_tests build/fuzz -L fuzz

wait_beside windows
scripts/test-windows.sh test
