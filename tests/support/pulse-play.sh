#!/usr/bin/env bash
# Plays a WAV file into the virtual microphone of pulse-start.sh:
#   pulse-play.sh RUNTIME_DIR WAV
set -euo pipefail
dir=${1:?} wav=${2:?}
export XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config HOME=$dir
unset PULSE_SERVER
timeout 120 paplay --device=vspk "$wav"
