#!/usr/bin/env bash
# Speaks Turkish text into the virtual microphone of pulse-start.sh:
#   pulse-say.sh RUNTIME_DIR WAV_OUT LEAD_SECONDS TEXT
# The speech (espeak-ng, Turkish voice) is written to WAV_OUT at 48 kHz
# stereo with LEAD_SECONDS of silence before it, then played into "vspk".
set -euo pipefail
dir=${1:?} wav=${2:?} lead=${3:?} text=${4:?}
here=$(cd "$(dirname "$0")" && pwd)
"$here/speech-wav.sh" "$wav" "$lead" "$text"
"$here/pulse-play.sh" "$dir" "$wav"
