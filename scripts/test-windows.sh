#!/usr/bin/env bash
# Cross-builds the Windows core with mingw-w64 into build/windows and runs
# its tests under Wine, in a private Wine prefix (build/windows/wineprefix)
# and without a display. Called by scripts/test.sh (which builds beside other
# phases and tests afterwards); runs alone too.
#
# usage: test-windows.sh [build|test]   (both when not given)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib/phases.sh
trap phases_report EXIT
what=${1:-all}
jobs=$(nproc)
out=build/windows
toolchain=$root/cmake/toolchains/x86_64-w64-mingw32.cmake

if [ "$what" != test ]; then
  # The Windows tree embeds the pages the page build made; scripts/test.sh
  # has made them by now, a run on its own makes them here.
  if [ ! -f ui/dist/index.html ]; then
    phase "windows: pages" bash -c 'scripts/npm-deps.sh && cd ui && npm run build --silent'
  fi
  # Built ahead of the configure that would otherwise build it, to be timed apart.
  phase "windows: whisper.cpp" third_party/whisper/build-whisper-windows.sh "$out/whisper-windows" "$toolchain"
  phase "windows: configure" cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DKELVORA_TESTS=ON
  phase "windows: build" cmake --build "$out" -j"$jobs"
fi
if [ "$what" != build ]; then
  # The prefix's Wine server is ended afterwards, so no Wine process outlives
  # the tests.
  export WINEPREFIX="$root/$out/wineprefix"
  trap 'wineserver -k >/dev/null 2>&1 || true; phases_report' EXIT
  # Without the real speech model (KELVORA_NO_REAL_MODEL=1, scripts/real-model.sh),
  # every test but those that need it.
  without_real_model=()
  if [ "${KELVORA_NO_REAL_MODEL:-}" = 1 ]; then without_real_model=(-LE real_model); fi
  phase "windows: tests (Wine)" ctest --test-dir "$out" "${without_real_model[@]}" --output-on-failure \
    --no-tests=error -j"$jobs"
fi
