#!/usr/bin/env python3
"""Speaks the Turkish corpus with each voice and writes it at each capture rate.

    make_speech.py OUT [--corpus FILE] [--voices V,V,...] [--rates R,R,...]

For each voice V that can be had, writes
    OUT/V/native/NNN.wav      the synthesiser's own output (NNN = corpus line, from 001)
    OUT/V/RATE/NNN.wav        the same, mono 16-bit, converted to RATE by sox's
                              rate effect (a proper band-limited resampler)
    OUT/V/voice.txt           what made it (engine, voice, speed, versions)
and prints the voices made, one a line, on standard output. A finished voice
whose stamp (corpus, rates, voice, this script) is unchanged is not made again.

Voices:
    espeak-tr          Debian espeak-ng's Turkish voice at 160 words a minute
    espeak-tr-f3       the same voice with its female variant f3, at 140 words a minute
    piper-NAME         a Piper voice from rhasspy/piper-voices on the model hub, e.g.
                       piper-tr_TR-dfki-medium (needs piper-tts: run through make-speech.sh)
A voice that cannot be had (a hub that does not serve it, piper-tts missing)
is reported on standard error and skipped; the status is 1 when no voice was made.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import wave
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEFAULT_VOICES = "espeak-tr,espeak-tr-f3,piper-tr_TR-dfki-medium"
DEFAULT_RATES = "16000,44100,48000"
ESPEAK = {"espeak-tr": ("tr", 160), "espeak-tr-f3": ("tr+f3", 140)}


def corpus_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def version(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True, check=False).stdout
        return out.strip().splitlines()[0] if out.strip() else "unknown"
    except OSError:
        return "missing"


def espeak_voice(name):
    voice, speed = ESPEAK[name]

    def speak(text, out):
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", str(out), text], check=True)

    return speak, f"espeak-ng voice {voice}, {speed} words a minute ({version(['espeak-ng', '--version'])})"


def piper_voice(name):
    """A Piper voice fetched once from the hub into the hub's own cache."""
    try:
        from huggingface_hub import hf_hub_download
        from piper import PiperVoice
    except ImportError as e:
        raise LookupError(f"piper-tts is not installed ({e}); run bench/speech/make-speech.sh") from e
    voice = name[len("piper-"):]
    lang, region_speaker_quality = voice.split("_", 1)
    region, speaker, quality = region_speaker_quality.split("-", 2)
    folder = f"{lang}/{lang}_{region}/{speaker}/{quality}"
    try:
        onnx = hf_hub_download("rhasspy/piper-voices", f"{folder}/{voice}.onnx")
        hf_hub_download("rhasspy/piper-voices", f"{folder}/{voice}.onnx.json")
    except Exception as e:  # the hub's answer, whatever its kind
        raise LookupError(f"the model hub does not serve rhasspy/piper-voices {folder}/{voice}.onnx ({type(e).__name__})") from e
    loaded = PiperVoice.load(onnx)

    def speak(text, out):
        with wave.open(str(out), "wb") as w:
            loaded.synthesize_wav(text, w)

    import importlib.metadata as md

    return speak, f"piper-tts {md.version('piper-tts')}, voice rhasspy/piper-voices {folder}/{voice}"


def make_voice(name):
    if name in ESPEAK:
        return espeak_voice(name)
    if name.startswith("piper-"):
        return piper_voice(name)
    raise LookupError(f"unknown voice {name}")


def stamp_of(corpus, rates, name):
    h = hashlib.sha256()
    h.update(Path(__file__).read_bytes())
    h.update("\n".join(corpus).encode())
    h.update(",".join(map(str, rates)).encode())
    h.update(name.encode())
    return h.hexdigest()


def make(out, corpus, rates, name):
    target = out / name
    stamp = stamp_of(corpus, rates, name)
    stamp_file = target / ".stamp"
    if stamp_file.exists() and stamp_file.read_text() == stamp:
        return
    speak, description = make_voice(name)
    scratch = out / f".{name}.partial"
    shutil.rmtree(scratch, ignore_errors=True)
    (scratch / "native").mkdir(parents=True)
    for rate in rates:
        (scratch / str(rate)).mkdir()
    for number, text in enumerate(corpus, 1):
        native = scratch / "native" / f"{number:03d}.wav"
        speak(text, native)
        for rate in rates:
            subprocess.run(
                ["sox", str(native), "-r", str(rate), "-c", "1", "-b", "16", str(scratch / str(rate) / native.name)],
                check=True,
            )
    (scratch / "voice.txt").write_text(
        json.dumps({"voice": name, "made_by": description, "sox": version(["sox", "--version"]), "rates": rates})
        + "\n"
    )
    (scratch / ".stamp").write_text(stamp)
    shutil.rmtree(target, ignore_errors=True)
    scratch.rename(target)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", type=Path)
    parser.add_argument("--corpus", type=Path, default=HERE / "corpus.tr.txt")
    parser.add_argument("--voices", default=os.environ.get("KELVORA_SPEECH_VOICES", DEFAULT_VOICES))
    parser.add_argument("--rates", default=DEFAULT_RATES)
    args = parser.parse_args()
    corpus = corpus_lines(args.corpus)
    rates = [int(r) for r in args.rates.split(",")]
    args.out.mkdir(parents=True, exist_ok=True)
    made = []
    for name in args.voices.split(","):
        try:
            make(args.out, corpus, rates, name)
            made.append(name)
        except LookupError as e:
            print(f"make_speech: voice {name} skipped: {e}", file=sys.stderr)
    for name in made:
        print(name)
    return 0 if made else 1


if __name__ == "__main__":
    sys.exit(main())
