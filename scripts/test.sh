#!/usr/bin/env bash
# Builds everything and runs every test: unit, sanitizer, service, shell and end-to-end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
scripts/npm-deps.sh
# Every source in the house style (scripts/format.sh rewrites them).
scripts/check-format.sh
jobs=$(nproc)

# Test build: automation allowed, every test and benchmark built.
cmake -S . -B build/test -DKELVORA_AUTOMATION=ON -DKELVORA_TESTS=ON
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure --no-tests=error

# The native code again under sanitizers: tests labelled "unit" or "asan" in
# an ASan+UBSan tree, tests labelled "tsan" in a ThreadSanitizer tree.
cmake -S . -B build/asan -DKELVORA_SANITIZE=address,undefined -DKELVORA_AUTOMATION=ON -DKELVORA_BENCH=OFF
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -L 'unit|asan' --no-tests=error

cmake -S . -B build/tsan -DKELVORA_SANITIZE=thread -DKELVORA_AUTOMATION=ON -DKELVORA_BENCH=OFF
cmake --build build/tsan -j"$jobs"
ctest --test-dir build/tsan --output-on-failure -L tsan --no-tests=error

# Every libFuzzer harness once over its committed seed corpus (scripts/fuzz.sh runs them long).
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DKELVORA_FUZZ=ON
cmake --build build/fuzz -j"$jobs"
ctest --test-dir build/fuzz --output-on-failure -L fuzz --no-tests=error

# The Windows core, cross-built with mingw-w64 and tested under Wine.
scripts/test-windows.sh
