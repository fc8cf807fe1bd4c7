#!/usr/bin/env bash
# Writes Turkish text as speech (espeak-ng, Turkish voice) to a WAV file at
# 48 kHz stereo with LEAD_SECONDS of silence before it:
#   speech-wav.sh WAV_OUT LEAD_SECONDS TEXT
set -euo pipefail
wav=${1:?} lead=${2:?} text=${3:?}
raw=$(mktemp --suffix=.wav)
trap 'rm -f "$raw"' EXIT
timeout 60 espeak-ng -v tr -s 150 -w "$raw" "$text"
timeout 60 sox "$raw" -r 48000 -c 2 "$wav" pad "$lead" 0
