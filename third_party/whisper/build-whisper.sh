#!/usr/bin/env bash
# Builds the pinned whisper.cpp once per checkout into a shared folder that
# every build tree (test, asan, tsan, release, dev) imports. A lock keeps
# concurrent configures from racing; a stamp makes a finished build a no-op.
#
# usage: build-whisper.sh SOURCE_DIR BUILD_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
src=$1 out=$2 cc=$3 cxx=$4
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$(dirname "$out")"
exec 9>"$out.lock"
flock 9

# Anything that changes the libraries' bits belongs in the stamp.
want=$(cat "$0" "$here/package-lock.json" | sha1sum | cut -d' ' -f1)
want="$want $cc $cxx $(nproc)"
stamp="$out/kelvora.stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

echo "-- Building whisper.cpp into $out (once per checkout)"
rm -rf "$out"
# CPU only, static, OpenMP on: ggml's non-OpenMP thread barrier spins and
# slows to a crawl when another process holds a core. Examples are
# configured but only whisper-cli (for the benchmark) is built.
cmake -S "$src" -B "$out" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF \
  -DGGML_OPENMP=ON -DGGML_NATIVE=ON -DGGML_CCACHE=OFF -DGGML_BLAS=OFF \
  -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF -DGGML_BACKEND_DL=OFF \
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_BUILD_EXAMPLES=ON \
  -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF -DWHISPER_COREML=OFF -DWHISPER_OPENVINO=OFF \
  > "$(dirname "$out")/whisper-configure.log" 2>&1 \
  || { cat "$(dirname "$out")/whisper-configure.log" >&2; exit 1; }
cmake --build "$out" --target whisper whisper-cli -j"$(nproc)"
echo "$want" > "$stamp"
