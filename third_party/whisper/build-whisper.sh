#!/usr/bin/env bash
# Builds the vendored whisper.cpp once per checkout into a shared folder that
# every build tree (test, asan, tsan, release, dev) imports. A lock keeps
# concurrent configures from racing; a stamp makes a finished build a no-op.
#
# usage: build-whisper.sh BUILD_DIR C_COMPILER CXX_COMPILER [portable|native]
#
# portable: every x86-64 CPU kernel variant as a module the library picks
#           from at load time (the release and test builds).
# native:   one kernel set for this machine only (benchmark comparison).
set -euo pipefail
out=$1 cc=$2 cxx=$3 flavor=${4:-portable}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../whisper.cpp" && pwd)

case "$flavor" in
  portable) cpu=(-DGGML_NATIVE=OFF -DGGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON) ;;
  native)   cpu=(-DGGML_NATIVE=ON -DGGML_BACKEND_DL=OFF) ;;
  *) echo "build-whisper: unknown flavor $flavor" >&2; exit 2 ;;
esac

mkdir -p "$(dirname "$out")"
exec 9>"$out.lock"
flock 9

# Anything that changes the libraries' bits belongs in the stamp; the
# vendored sources are pinned by their manifest.
want=$(cat "$0" "$here/project/CMakeLists.txt" "$here/whisper.cpp.sha256" | sha1sum | cut -d' ' -f1)
want="$want $flavor $cc $cxx"
stamp="$out/kelvora.stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

echo "-- Building whisper.cpp ($flavor) into $out (once per checkout)"
rm -rf "$out"
# CPU only, shared libraries, OpenMP on: ggml's non-OpenMP thread barrier
# spins and slows to a crawl when another process holds a core.
log="$out.configure.log"
cmake -S "$here/project" -B "$out" \
  -DKELVORA_WHISPER_SOURCE_DIR="$src" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DBUILD_SHARED_LIBS=ON "${cpu[@]}" \
  -DGGML_OPENMP=ON -DGGML_CCACHE=OFF -DGGML_BLAS=OFF \
  -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF \
  -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF -DWHISPER_COREML=OFF -DWHISPER_OPENVINO=OFF \
  > "$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build "$out" --target whisper-cli -j"$(nproc)"
echo "$want" > "$stamp"
