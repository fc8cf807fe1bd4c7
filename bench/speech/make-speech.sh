#!/usr/bin/env bash
# Speaks the Turkish corpus (bench/speech/corpus.tr.txt) with every voice that
# can be had and writes it at 16000, 44100 and 48000 Hz (see make_speech.py).
#   make-speech.sh OUT [make_speech.py options]
# Piper voices need piper-tts from PyPI: this installs it (pinned, below) once
# into a virtual environment under build/deps/piper-venv, or KELVORA_PIPER_VENV.
# The hub's HF_HUB_* variables are passed on as they are.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
venv=${KELVORA_PIPER_VENV:-$root/build/deps/piper-venv}
packages=(piper-tts==1.8.0 huggingface_hub==2.9.0)
python=python3
if [ ! -x "$venv/bin/python" ] || [ "$(cat "$venv/.packages" 2>/dev/null)" != "${packages[*]}" ]; then
  if python3 -m venv --clear "$venv" && "$venv/bin/pip" install -q --disable-pip-version-check "${packages[@]}"; then
    echo "${packages[*]}" > "$venv/.packages"
  else
    echo "make-speech: could not install ${packages[*]}; Piper voices will be skipped" >&2
  fi
fi
[ -x "$venv/bin/python" ] && [ -f "$venv/.packages" ] && python=$venv/bin/python
exec "$python" "$here/make_speech.py" "$@"
