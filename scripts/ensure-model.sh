#!/usr/bin/env bash
# Makes sure a release build gets the real speech model: fetches (or makes)
# it through models/download-tiny.sh when models/ggml-tiny.bin is missing. When that is
# not possible, says loudly that the app will run on the generated test
# model and exits with status 1, so the caller can allow it explicitly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
models=${KELVORA_MODELS_DIR:-$root/models}

if [ -f "$models/ggml-tiny.bin" ] || "$root/models/download-tiny.sh" "$models" >&2; then
  exit 0
fi
cat >&2 <<'BANNER'

  ************************************************************************
  *  NO REAL SPEECH MODEL: models/ggml-tiny.bin could not be had.        *
  *  The app runs on the generated TEST model: speech is NOT recognised, *
  *  every recording comes out as a fixed test sentence.                 *
  *  For real recognition: run models/download-tiny.sh when online,      *
  *  then run this script again.                                         *
  ************************************************************************

BANNER
exit 1
