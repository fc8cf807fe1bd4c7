#!/usr/bin/env bash
# The accuracy benchmark, start to end: speaks the corpus with every voice
# that can be had (make-speech.sh), runs it through the recording path and
# through whisper-cli (accuracy_bench), and prints the WER/CER tables.
#   bench/speech/accuracy.sh BUILD_DIR MODEL [OUT_DIR]
# OUT_DIR (default BUILD_DIR/accuracy) keeps the speech, the texts
# (texts.tsv) and the tables (table.md). Takes about ten minutes a voice.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: accuracy.sh BUILD_DIR MODEL [OUT_DIR]}
model=${2:?usage: accuracy.sh BUILD_DIR MODEL [OUT_DIR]}
out=${3:-$build/accuracy}
mkdir -p "$out"
cmake --build "$build" --target accuracy_bench whisper_cli >/dev/null
mapfile -t voices < <("$here/make-speech.sh" "$out/speech")
"$build/bench/accuracy_bench" "$model" "$out/speech" "$out/texts.tsv" "${voices[@]}"
python3 "$here/accuracy_table.py" "$here/corpus.tr.txt" "$out/texts.tsv" "$(basename "$model")" | tee "$out/table.md"
