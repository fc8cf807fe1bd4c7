#!/usr/bin/env bash
# Waits until a program records from the virtual microphone of
# pulse-start.sh (the server's own loopback, which has no client, does not
# count), so that speech played next is heard rather than lost:
#   pulse-wait-recorder.sh RUNTIME_DIR [SECONDS]
set -euo pipefail
dir=${1:?} seconds=${2:-20}
export XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config HOME=$dir
unset PULSE_SERVER
for _ in $(seq $((seconds * 20))); do
  if timeout 5 pactl list short source-outputs | awk '$3 != "-" { found = 1 } END { exit !found }'; then
    exit 0
  fi
  sleep 0.05
done
echo "pulse-wait-recorder: nothing records from the virtual microphone after ${seconds} s" >&2
exit 1
