#!/usr/bin/env python3
"""The accuracy benchmark's tables, in Markdown, from accuracy_bench's output.

    accuracy_table.py CORPUS HYPOTHESES.tsv MODEL_NAME

Groups are named "VOICE RATE PATH" (PATH ours-linear, ours-sox or whisper-cli).
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import score  # noqa: E402


def pct(x):
    return f"{100 * x:.1f} %"


def main(argv):
    if len(argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    corpus = score.read_corpus(argv[1])
    tallies = score.score(corpus, score.read_hypotheses(argv[2]))
    by = {tuple(group.split(" ")): tally for group, tally in tallies.items()}
    voices = sorted({v for v, _, _ in by})
    rates = sorted({int(r) for _, r, _ in by})
    n = len(corpus)
    print(f"Model {argv[3]}; {n} sentences a voice; ours: the recording path at each capture rate "
          "(app's linear resampler); whisper-cli: the same speech resampled to 16 kHz by sox.\n")
    print("| voice | capture rate | our WER | our CER | whisper-cli WER | whisper-cli CER | our WER ÷ whisper-cli's |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for v in voices:
        cli = by.get((v, "16000", "whisper-cli"))
        for r in rates:
            ours = by.get((v, str(r), "ours-linear"))
            if ours is None or cli is None:
                continue
            ratio = f"{ours.wer / cli.wer:.2f}" if cli.wer else "-"
            print(f"| {v} | {r} Hz | {pct(ours.wer)} | {pct(ours.cer)} | {pct(cli.wer)} | {pct(cli.cer)} | {ratio} |")
    print("\nThe linear resampler (no low-pass filter) against sox in its place, same recorded samples:\n")
    print("| voice | capture rate | WER linear | WER sox | CER linear | CER sox | WER linear − sox |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for v in voices:
        for r in rates:
            lin, sox = by.get((v, str(r), "ours-linear")), by.get((v, str(r), "ours-sox"))
            if lin is None or sox is None:
                continue
            diff = 100 * (lin.wer - sox.wer)
            print(f"| {v} | {r} Hz | {pct(lin.wer)} | {pct(sox.wer)} | {pct(lin.cer)} | {pct(sox.cer)} | "
                  f"{diff:+.1f} points |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
