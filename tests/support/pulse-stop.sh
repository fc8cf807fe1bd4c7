#!/usr/bin/env bash
# Stops the server pulse-start.sh started. Usage: pulse-stop.sh RUNTIME_DIR
set -uo pipefail
dir=${1:?usage: pulse-stop.sh RUNTIME_DIR}
export XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config HOME=$dir
unset PULSE_SERVER
timeout 10 pulseaudio --kill 2>/dev/null
for _ in $(seq 50); do
  timeout 5 pactl info >/dev/null 2>&1 || exit 0
  sleep 0.1
done
echo "pulse-stop: the server is still answering" >&2
exit 1
