#!/usr/bin/env bash
# Downloads the real whisper tiny multilingual model into models/ggml-tiny.bin
# for a real installation, and refuses any file whose size or SHA-1 differs.
# (Builds and tests use the project's generated test models instead.)
#
# usage: models/download-tiny.sh [DEST_DIR]    (default: this folder)
#
# KELVORA_MODEL_URL overrides where the model comes from (a mirror);
# KELVORA_MODEL_TIME_LIMIT is the most the download may take, in seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest_dir=${1:-$here}
url=${KELVORA_MODEL_URL:-"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin"}
limit=${KELVORA_MODEL_TIME_LIMIT:-900}
size=77691713
sha1=bd577a113a864445d4c299885e0cb97d4ba92b5f
dest="$dest_dir/ggml-tiny.bin"

fail() { echo "download-tiny: $*" >&2; exit 1; }

if [ -f "$dest" ] && [ "$(stat -c %s "$dest")" = "$size" ] && echo "$sha1  $dest" | sha1sum -c --status; then
  echo "download-tiny: $dest is already in place and verified"
  exit 0
fi

mkdir -p "$dest_dir"
part=$(mktemp "$dest_dir/.ggml-tiny.bin.XXXXXX")
trap 'rm -f "$part"' EXIT

# A progress bar on a terminal, quiet otherwise; an unreachable host fails
# within the connect timeout, a slow one within the time limit.
if command -v curl >/dev/null; then
  progress=(--silent); [ -t 2 ] && progress=(--progress-bar)
  fetch=(curl --fail --location "${progress[@]}" --show-error --connect-timeout 20 --max-time "$limit"
         --retry 2 --output "$part" "$url")
elif command -v wget >/dev/null; then
  progress=(--quiet); [ -t 2 ] && progress=(--quiet --show-progress)
  fetch=(wget "${progress[@]}" --timeout=20 --tries=2 --output-document="$part" "$url")
else
  fail "neither curl nor wget is installed"
fi
echo "download-tiny: fetching $url (75 MiB, at most ${limit}s)" >&2
timeout "$limit" "${fetch[@]}" \
  || fail "could not download $url (offline, the model host is unreachable, or over ${limit}s); nothing was changed"

got_size=$(stat -c %s "$part")
[ "$got_size" = "$size" ] || fail "refusing the download: $got_size bytes, expected $size"
got_sha1=$(sha1sum "$part" | cut -d' ' -f1)
[ "$got_sha1" = "$sha1" ] || fail "refusing the download: SHA-1 $got_sha1, expected $sha1"

mv "$part" "$dest"
trap - EXIT
echo "download-tiny: wrote $dest (verified)"
