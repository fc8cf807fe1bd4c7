#!/usr/bin/env bash
# The real model loaded from a folder named with Turkish letters, and the
# fixture sentence's speech (made here, tests/support/speech-f32.sh) turned
# into exactly the Linux build's text (real_speech_fixture.h): the Windows
# build runs it under Wine.
#   real-model-path-test.sh MODEL CHECK [EMULATOR...]
set -euo pipefail
model=${1:?} check=${2:?}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir="$work/Kullanıcılar/Gülşen Öztürk/Çağrı İşçi"
mkdir -p "$dir"
cp "$model" "$dir/ggml-tiny.bin"
sentence=$(sed -n 's/.*kFixtureSentence = "\(.*\)";/\1/p' "$here/real_speech_fixture.h")
rate=$(sed -n 's/.*kFixtureRate = \([0-9]*\);/\1/p' "$here/real_speech_fixture.h")
"$here/../../../tests/support/speech-f32.sh" "$dir/speech.f32" "$rate" "$sentence"
"$@" "$check" "$dir/ggml-tiny.bin" "$dir/speech.f32"
