#!/usr/bin/env bash
# Speaks Turkish text into the virtual microphone of pulse-start.sh:
#   pulse-say.sh RUNTIME_DIR WAV_OUT LEAD_SECONDS TEXT
# The speech (espeak-ng, Turkish voice) is written to WAV_OUT at 48 kHz
# stereo with LEAD_SECONDS of silence before it, then played into "vspk".
set -euo pipefail
dir=${1:?} wav=${2:?} lead=${3:?} text=${4:?}
export XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config HOME=$dir
unset PULSE_SERVER
raw=$(mktemp --suffix=.wav)
trap 'rm -f "$raw"' EXIT
timeout 30 espeak-ng -v tr -s 150 -w "$raw" "$text"
timeout 30 sox "$raw" -r 48000 -c 2 "$wav" pad "$lead" 0
timeout 60 paplay --device=vspk "$wav"
