#!/usr/bin/env bash
# Cross-builds the vendored whisper.cpp for 64-bit Windows with mingw-w64:
# static libraries only, with the OpenMP runtime linked in statically, so a
# Windows program needs no DLL beside it. A lock keeps concurrent configures
# from racing; a stamp makes a finished build a no-op.
#
# usage: build-whisper-windows.sh BUILD_DIR TOOLCHAIN_FILE
#
# A static build has one CPU kernel set, not the loadable per-generation
# variants of the Linux build, and with GGML_NATIVE off every instruction set
# extension is off unless asked for: the x86-64-v3 level (Haswell, 2013, and
# every later x86-64 CPU: AVX2, FMA, F16C, BMI2) is asked for here.
set -euo pipefail
out=$(realpath -m "$1") toolchain=$2
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/upstream" && pwd)
compat=$(cd "$here/../../cmake/windows" && pwd)/mingw_compat.h

mkdir -p "$(dirname "$out")"
exec 9>"$out.lock"
flock 9

want=$(cat "$0" "$here/project/CMakeLists.txt" "$here/upstream.sha256" "$toolchain" "$compat" | sha1sum | cut -d' ' -f1)
stamp="$out/kelvora.stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

cc=x86_64-w64-mingw32-gcc-posix
# -static alone still links libgomp-1.dll: name the archive itself.
gomp=$($cc -print-file-name=libgomp.a)
[ -f "$gomp" ] || { echo "build-whisper-windows: no static OpenMP runtime (libgomp.a) for $cc" >&2; exit 1; }

echo "-- Building whisper.cpp for Windows into $out (once per build tree)"
rm -rf "$out"
log="$out.configure.log"
cmake -S "$here/project" -B "$out" \
  -DKELVORA_WHISPER_SOURCE_DIR="$src" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_ARCHIVE_OUTPUT_DIRECTORY="$out/lib" \
  -DCMAKE_C_FLAGS="-include $compat" \
  -DBUILD_SHARED_LIBS=OFF -DGGML_BACKEND_DL=OFF -DGGML_STATIC=ON \
  -DGGML_NATIVE=OFF -DGGML_SSE42=ON -DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON -DGGML_BMI2=ON \
  -DGGML_AVX512=OFF -DGGML_AVX_VNNI=OFF \
  -DGGML_OPENMP=ON -DOpenMP_gomp_LIBRARY="$gomp" \
  -DGGML_CCACHE=OFF -DGGML_BLAS=OFF \
  -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF \
  -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF -DWHISPER_COREML=OFF -DWHISPER_OPENVINO=OFF \
  > "$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build "$out" --target whisper -j"$(nproc)"
echo "$gomp" > "$out/libgomp.path"
echo "$want" > "$stamp"
