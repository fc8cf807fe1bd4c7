#!/usr/bin/env bash
# Puts the real whisper tiny multilingual model at DEST_DIR/ggml-tiny.bin, for
# a real installation and for the tests that check recognised words. Nothing
# unchecked is kept:
#  1. the published ggml-tiny.bin (ggerganov/whisper.cpp on the Hugging Face
#     hub), kept only with its size and SHA-1;
#  2. when that cannot be had (the hub here answers 403 for it), the model is
#     made from the hub's openai/whisper-tiny checkpoint: each of its files
#     kept only with its SHA-256 in whisper-tiny.sha256 beside this script,
#     converted by kelvora-convert-model, and the result kept only with the
#     SHA-256 listed there for ggml-tiny.bin (the conversion gives the same
#     bytes every time).
# A model already in place passes either check.
#
# usage: models/download-tiny.sh [DEST_DIR]    (default: this folder)
#
# HF_ENDPOINT is the hub (default https://huggingface.co), as for the hub's
# own clients; KELVORA_MODEL_URL overrides the published file's address and
# KELVORA_CHECKPOINT_URL the checkpoint folder's (mirrors);
# KELVORA_MODEL_CONVERTER names the converter (default: beside this script,
# then on the PATH, then built from the source tree by
# scripts/model-converter.sh); KELVORA_MODEL_TIME_LIMIT is the most each
# download may take, in seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest_dir=${1:-$here}
hub=${HF_ENDPOINT:-https://huggingface.co}
url=${KELVORA_MODEL_URL:-"$hub/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin"}
checkpoint_url=${KELVORA_CHECKPOINT_URL:-"$hub/openai/whisper-tiny/resolve/main"}
limit=${KELVORA_MODEL_TIME_LIMIT:-900}
size=77691713
sha1=bd577a113a864445d4c299885e0cb97d4ba92b5f
manifest=$here/whisper-tiny.sha256
dest="$dest_dir/ggml-tiny.bin"

say() { echo "download-tiny: $*" >&2; }
fail() { say "$*"; exit 1; }
[ -f "$manifest" ] || fail "$manifest is missing"
converted_sha256=$(sed -n 's/  ggml-tiny\.bin$//p' "$manifest")

published_ok() { [ "$(stat -c %s "$1")" = "$size" ] && echo "$sha1  $1" | sha1sum -c --status; }
converted_ok() { echo "$converted_sha256  $1" | sha256sum -c --status; }

if [ -f "$dest" ] && { published_ok "$dest" || converted_ok "$dest"; }; then
  say "$dest is already in place and verified"
  exit 0
fi

mkdir -p "$dest_dir"
work=$(mktemp -d "$dest_dir/.ggml-tiny.bin.XXXXXX")
trap 'rm -rf "$work"' EXIT

# fetch URL FILE: a progress bar on a terminal, quiet otherwise; an
# unreachable host fails within the connect timeout, a slow one within the
# time limit, an answer such as 403 at once.
fetch() {
  local fetch
  if command -v curl >/dev/null; then
    local progress=(--silent); [ -t 2 ] && progress=(--progress-bar)
    fetch=(curl --fail --location "${progress[@]}" --show-error --connect-timeout 20 --max-time "$limit"
           --retry 2 --output "$2" "$1")
  elif command -v wget >/dev/null; then
    local progress=(--quiet); [ -t 2 ] && progress=(--quiet --show-progress)
    fetch=(wget "${progress[@]}" --timeout=20 --tries=2 --output-document="$2" "$1")
  else
    fail "neither curl nor wget is installed"
  fi
  timeout "$limit" "${fetch[@]}"
}

published() {
  say "fetching $url (75 MiB, at most ${limit}s)"
  if ! fetch "$url" "$work/ggml-tiny.bin"; then
    say "could not download $url (offline, the model host is unreachable or does not serve it, or over ${limit}s)"
    return 1
  fi
  local got_size; got_size=$(stat -c %s "$work/ggml-tiny.bin")
  [ "$got_size" = "$size" ] || { say "refusing the download: $got_size bytes, expected $size"; return 1; }
  published_ok "$work/ggml-tiny.bin" || { say "refusing the download: its SHA-1 is not $sha1"; return 1; }
}

converter() {
  if [ -n "${KELVORA_MODEL_CONVERTER:-}" ]; then
    echo "$KELVORA_MODEL_CONVERTER"
  elif [ -x "$here/kelvora-convert-model" ]; then
    echo "$here/kelvora-convert-model"
  elif command -v kelvora-convert-model; then
    :
  elif [ -x "$here/../scripts/model-converter.sh" ]; then
    "$here/../scripts/model-converter.sh"
  else
    return 1
  fi
}

converted() {
  local program
  program=$(converter) || { say "no kelvora-convert-model to make the model with"; return 1; }
  say "making it from the openai/whisper-tiny checkpoint at $checkpoint_url (150 MiB)"
  mkdir "$work/checkpoint"
  local file
  for file in $(awk '$2 != "ggml-tiny.bin" { print $2 }' "$manifest"); do
    if ! fetch "$checkpoint_url/$file" "$work/checkpoint/$file"; then
      say "could not download $checkpoint_url/$file (offline, the hub is unreachable or does not serve it, or over ${limit}s)"
      return 1
    fi
    grep "  $file\$" "$manifest" | (cd "$work/checkpoint" && sha256sum -c --status) \
      || { say "refusing the checkpoint: the SHA-256 of $file is not the one in $manifest"; return 1; }
  done
  "$program" "$work/checkpoint" "$work/ggml-tiny.bin" || { say "the conversion failed"; return 1; }
  converted_ok "$work/ggml-tiny.bin" \
    || { say "refusing the converted model: its SHA-256 is not $converted_sha256"; return 1; }
}

published || converted || fail "no model could be had; nothing was changed"
mv "$work/ggml-tiny.bin" "$dest"
say "wrote $dest (verified)"
