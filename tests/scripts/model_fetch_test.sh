#!/usr/bin/env bash
# The first-run model fetch when it cannot succeed: an unreachable host, a
# host that never answers (time limit), a published file of the wrong size
# and a checkpoint file that is not the pinned one. Each must fail with a
# clear message and leave nothing behind; the run script's model step must
# then announce the test model.
#
# usage: model_fetch_test.sh CONVERTER (kelvora-convert-model)
set -euo pipefail
export KELVORA_MODEL_CONVERTER=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# expect_failure NAME PATTERN COMMAND...: fails, says PATTERN, leaves the folder empty.
expect_failure() {
  local name=$1 pattern=$2; shift 2
  rm -rf "$scratch/models"; mkdir -p "$scratch/models"
  if "$@" > "$scratch/out" 2>&1; then
    echo "FAILED: $name: succeeded" >&2; cat "$scratch/out" >&2; exit 1
  fi
  if ! grep -q -- "$pattern" "$scratch/out"; then
    echo "FAILED: $name: no \"$pattern\" in:" >&2; cat "$scratch/out" >&2; exit 1
  fi
  if [ -n "$(ls -A "$scratch/models")" ]; then
    echo "FAILED: $name: left files behind: $(ls -A "$scratch/models")" >&2; exit 1
  fi
  echo "ok: $name"
}

# Nothing listens on this port.
unreachable="http://127.0.0.1:$(free_port)/ggml-tiny.bin"
KELVORA_MODEL_URL=$unreachable KELVORA_CHECKPOINT_URL=${unreachable%/*} \
  expect_failure "unreachable host" "could not download" \
  "$root/models/download-tiny.sh" "$scratch/models"

# Accepts connections and never answers.
silent_port=$(free_port)
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8)
held = []
while True:
    held.append(s.accept()[0])
' "$silent_port" & pids+=($!)
sleep 0.5
start=$(date +%s)
KELVORA_MODEL_URL="http://127.0.0.1:$silent_port/ggml-tiny.bin" KELVORA_CHECKPOINT_URL="http://127.0.0.1:$silent_port" \
  KELVORA_MODEL_TIME_LIMIT=3 \
  expect_failure "host that never answers" "over 3s" "$root/models/download-tiny.sh" "$scratch/models"
elapsed=$(( $(date +%s) - start ))
[ "$elapsed" -lt 60 ] || { echo "FAILED: the time limit did not stop the download (${elapsed}s)" >&2; exit 1; }

# Serves files that are not the model, nor the checkpoint.
mkdir -p "$scratch/www"
head -c 1000 /dev/urandom > "$scratch/www/ggml-tiny.bin"
for file in model.safetensors config.json vocab.json added_tokens.json preprocessor_config.json; do
  echo '{}' > "$scratch/www/$file"
done
www_port=$(free_port)
python3 -m http.server "$www_port" --bind 127.0.0.1 --directory "$scratch/www" > /dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do
  curl --silent --output /dev/null "http://127.0.0.1:$www_port/" && break
  sleep 0.1
done
www="http://127.0.0.1:$www_port"
KELVORA_MODEL_URL="$www/ggml-tiny.bin" KELVORA_CHECKPOINT_URL="$www/none" expect_failure "wrong file" \
  "refusing the download: 1000 bytes" "$root/models/download-tiny.sh" "$scratch/models"
KELVORA_MODEL_URL="$www/none" KELVORA_CHECKPOINT_URL="$www" expect_failure "wrong checkpoint" \
  "refusing the checkpoint: the SHA-256 of model.safetensors" "$root/models/download-tiny.sh" "$scratch/models"

# The run script's model step: the loud notice, and status 1 to allow the test model.
KELVORA_MODEL_URL=$unreachable KELVORA_CHECKPOINT_URL=${unreachable%/*} KELVORA_MODELS_DIR="$scratch/models" expect_failure \
  "run script's model step offline" "The app runs on the generated TEST model" "$root/scripts/ensure-model.sh"
