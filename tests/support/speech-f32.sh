#!/usr/bin/env bash
# Writes Turkish text as speech (espeak-ng, Turkish voice, at a slow
# dictation pace) to a file of raw mono 32-bit float samples at RATE, as the
# recording keeps them: the real-model tests of both builds make their speech here.
#   speech-f32.sh OUT RATE TEXT
set -euo pipefail
out=${1:?} rate=${2:?} text=${3:?}
wav=$(mktemp --suffix=.wav)
trap 'rm -f "$wav"' EXIT
timeout 60 espeak-ng -v tr -s 120 -w "$wav" "$text"
timeout 60 sox "$wav" -t raw -e floating-point -b 32 -c 1 -r "$rate" "$out"
