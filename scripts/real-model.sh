#!/usr/bin/env bash
# The real whisper tiny model for the tests that check recognised words
# (CTest label real_model): fetched, or made from the hub's checkpoint, by
# models/download-tiny.sh into build/deps/real-model once, checked, and
# reused. Without it the test command stops here, unless KELVORA_NO_REAL_MODEL=1
# says to run without it: then a boxed notice, and scripts/test.sh leaves
# out only the tests labelled real_model.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${KELVORA_DEPS_DIR:-$root/build/deps}/real-model

if [ "${KELVORA_NO_REAL_MODEL:-}" = 1 ]; then
  cat >&2 <<'BANNER'

  ************************************************************************
  *  KELVORA_NO_REAL_MODEL=1: running WITHOUT the real speech model.     *
  *  The tests that check recognised Turkish words (label real_model)    *
  *  are SKIPPED; every other test runs on the generated test models.    *
  ************************************************************************

BANNER
  exit 0
fi
if "$root/models/download-tiny.sh" "$dir"; then
  exit 0
fi
cat >&2 <<'EOF2'
real-model: the real speech model could not be had (the lines above say why), and
real-model: the tests that check recognised words need it. Run the test command
real-model: again where the model hub (https://huggingface.co, or HF_ENDPOINT) is
real-model: reachable, or run it without those tests:
real-model:   KELVORA_NO_REAL_MODEL=1 scripts/test.sh
EOF2
exit 1
