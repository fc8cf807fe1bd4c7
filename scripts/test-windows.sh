#!/usr/bin/env bash
# Cross-builds the Windows core with mingw-w64 into build/windows and runs
# its tests under Wine, in a private Wine prefix (build/windows/wineprefix)
# and without a display. Called at the end of scripts/test.sh; runs alone too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
out=build/windows

cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/x86_64-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKELVORA_TESTS=ON
cmake --build "$out" -j"$jobs"

# One Wine server for the whole run, ended afterwards so no Wine process
# outlives the tests.
export WINEPREFIX="$root/$out/wineprefix"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir "$out" --output-on-failure --no-tests=error
