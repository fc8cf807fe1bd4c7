#!/usr/bin/env bash
# Writes a few seconds of non-speech sound to a WAV file at 48 kHz stereo,
# scaled so that its RMS level (over the whole sound, mono) is LEVEL:
#   noise-wav.sh WAV_OUT KIND LEVEL [SECONDS]
# KIND: white, pink, brown (fan, street), hum (mains hum with harmonics),
# clicks (a keyboard), breath (band-passed bursts in and out), chord (a
# plucked chord, struck again and again).
set -euo pipefail
wav=${1:?} kind=${2:?} level=${3:?} seconds=${4:-3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
raw=$tmp/raw.wav
synth() { timeout 60 sox -V1 -n -r 48000 "$@"; }
# Enough repeats of a piece of DURATION seconds to fill the length.
repeats() { awk -v d="$1" -v s="$seconds" 'BEGIN { print int(s / d) + 1 }'; }
case $kind in
  white | pink | brown) synth -c 1 "$raw" synth "$seconds" "${kind}noise" ;;
  hum)
    # 50 Hz mains and its harmonics, the odd ones stronger, as from a
    # transformer or an amplifier.
    synth -c 5 -t wav - synth "$seconds" sine 50 sine 100 sine 150 sine 250 sine 350 |
      timeout 60 sox -V1 -t wav - -c 1 "$raw"
    ;;
  clicks)
    # Key presses: 4 ms bursts, 110 to 230 ms apart.
    synth -c 1 "$tmp/click.wav" synth 0.004 whitenoise fade 0 0.004 0.003
    parts=()
    for gap in 0.11 0.23 0.17 0.13 0.21 0.15; do
      synth -c 1 "$tmp/gap$gap.wav" trim 0 "$gap"
      parts+=("$tmp/click.wav" "$tmp/gap$gap.wav")
    done
    timeout 60 sox -V1 "${parts[@]}" "$tmp/round.wav"
    timeout 60 sox -V1 "$tmp/round.wav" "$raw" repeat "$(repeats 1.0)" trim 0 "$seconds"
    ;;
  breath)
    # Breathing in and out: band-passed noise swelling and fading, with
    # short pauses between breaths.
    synth -c 1 "$tmp/one.wav" synth 1.1 pinknoise sinc 300-2500 fade q 0.45 1.1 0.55 pad 0 0.4
    timeout 60 sox -V1 "$tmp/one.wav" "$raw" repeat "$(repeats 1.5)" trim 0 "$seconds"
    ;;
  chord)
    # A plucked C major chord, struck twice a second.
    synth -c 3 -t wav - synth 0.5 pluck %-9 pluck %-5 pluck %-2 |
      timeout 60 sox -V1 -t wav - -c 1 "$tmp/one.wav"
    timeout 60 sox -V1 "$tmp/one.wav" "$raw" repeat "$(repeats 0.5)" trim 0 "$seconds"
    ;;
  *)
    echo "noise-wav.sh: unknown kind $kind" >&2
    exit 2
    ;;
esac
rms=$(timeout 60 sox "$raw" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
gain=$(awk -v want="$level" -v have="$rms" 'BEGIN { printf "%.6f", want / have }')
# Loud clicks clip, as they would at a microphone.
timeout 60 sox -V1 -v "$gain" "$raw" -r 48000 -c 2 "$wav"
