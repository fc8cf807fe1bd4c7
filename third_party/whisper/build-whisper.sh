#!/usr/bin/env bash
# Builds the vendored whisper.cpp once per checkout into a shared folder that
# every build tree (test, asan, tsan, release, dev) imports. A lock keeps
# concurrent configures from racing; a stamp makes a finished build a no-op.
#
# usage: build-whisper.sh BUILD_DIR C_COMPILER CXX_COMPILER [portable|test|native]
#
# portable: every x86-64 CPU kernel variant as a module the library picks
#           from at load time (release builds and benchmarks).
# test:     the portable build with two of its variants (x64 and
#           haswell): enough for the variant choice to be tested, far less
#           compiling (test and sanitizer trees). whisper-cli, which only
#           the speech benchmarks run, is left to the whisper_cli target.
# native:   one kernel set for this machine only (benchmark comparison).
set -euo pipefail
out=$(realpath -m "$1") cc=$2 cxx=$3 flavor=${4:-portable}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/upstream" && pwd)

all_variants=(-DGGML_NATIVE=OFF -DGGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON)
test_variants=(x64 haswell)
case "$flavor" in
  portable|test) cpu=("${all_variants[@]}") ;;
  native)   cpu=(-DGGML_NATIVE=ON -DGGML_BACKEND_DL=OFF) ;;
  *) echo "build-whisper: unknown flavor $flavor" >&2; exit 2 ;;
esac

mkdir -p "$(dirname "$out")"
exec 9>"$out.lock"
flock 9

# Anything that changes the libraries' bits belongs in the stamp; the
# vendored sources are pinned by their manifest.
want=$(cat "$0" "$here/project/CMakeLists.txt" "$here/upstream.sha256" | sha1sum | cut -d' ' -f1)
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
# Makefiles: a test build names the targets it builds one by one (below).
cmake -G "Unix Makefiles" -S "$here/project" -B "$out" \
  -DKELVORA_WHISPER_SOURCE_DIR="$src" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DBUILD_SHARED_LIBS=ON "${cpu[@]}" \
  -DGGML_OPENMP=ON -DGGML_CCACHE=OFF -DGGML_BLAS=OFF \
  -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF \
  -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF -DWHISPER_COREML=OFF -DWHISPER_OPENVINO=OFF \
  > "$log" 2>&1 || { cat "$log" >&2; exit 1; }
jobs=$(nproc)
if [ "$flavor" = test ]; then
  # ggml depends on every variant module only to build them first; it links
  # none of them. So the chosen modules are built, then ggml and whisper each
  # without their dependencies ("/fast"), in link order.
  # whisper.cpp, the largest source by far, compiles beside the modules.
  make -C "$out/whisper.cpp/src" whisper.cpp.o &
  whisper_object=$!
  cmake --build "$out" -j"$jobs" --target ggml-base "${test_variants[@]/#/ggml-cpu-}"
  wait "$whisper_object"
  for target in ggml whisper; do
    cmake --build "$out" -j"$jobs" --target "$target/fast"
  done
else
  cmake --build "$out" --target whisper-cli -j"$jobs"
fi
# The manifest the libraries were built from, for the test that checks that
# a tree runs the vendored version.
cp "$here/upstream.sha256" "$out/upstream.sha256"
echo "$want" > "$stamp"
