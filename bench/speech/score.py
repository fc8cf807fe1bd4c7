#!/usr/bin/env python3
"""Word and character error rates of Turkish transcriptions.

Usable as a module (normalise, word_errors, char_errors, Tally) and as a
program:

    score.py CORPUS HYPOTHESES [--markdown]

CORPUS is one reference sentence a line (line N is sentence N, from 1);
HYPOTHESES is a TSV of `group<TAB>id<TAB>text` lines (group names the voice,
rate and path of a run, id the corpus line number). Prints one line per group:
sentences, WER and CER over the whole group (all edits over all reference
words or characters, not a mean of per-sentence rates).

Normalisation, applied to the reference and the hypothesis alike:
  - lower case by Turkish rules (I -> ı, İ -> i), circumflexes dropped
    (â -> a, î -> i, û -> u: the model writes "kağıt" as often as "kâğıt");
  - numbers written in digits become Turkish words, so "15:30'da" and
    "on beş otuzda" are the same words: times (15:30, 15.30), thousands
    separated by dots (100.000), decimals with a comma (2,5 -> iki virgül beş),
    percentages (%20 -> yüzde yirmi); a suffix after an apostrophe joins the
    last number word, as it is spoken;
  - apostrophes and hyphens are removed (Ayşe'yi -> ayşeyi, e-posta ->
    eposta), every other character that is not a letter or a digit becomes a
    space, and runs of white space become one space.
CER counts characters of the normalised text, the single spaces included.
"""

import re
import sys
import unicodedata
from dataclasses import dataclass

ONES = ["sıfır", "bir", "iki", "üç", "dört", "beş", "altı", "yedi", "sekiz", "dokuz"]
TENS = ["", "on", "yirmi", "otuz", "kırk", "elli", "altmış", "yetmiş", "seksen", "doksan"]
SCALES = [(10**9, "milyar"), (10**6, "milyon"), (1000, "bin")]


def below_thousand(n):
    words = []
    hundreds, rest = divmod(n, 100)
    if hundreds:
        if hundreds > 1:
            words.append(ONES[hundreds])
        words.append("yüz")
    tens, ones = divmod(rest, 10)
    if tens:
        words.append(TENS[tens])
    if ones:
        words.append(ONES[ones])
    return words


def number_words(n):
    """Turkish words of a non-negative integer: 1200 -> bin iki yüz."""
    if n == 0:
        return [ONES[0]]
    words = []
    for scale, name in SCALES:
        count, n = divmod(n, scale)
        if count:
            # "bin", not "bir bin"; but "bir milyon".
            if not (scale == 1000 and count == 1):
                words.extend(number_words(count))
            words.append(name)
    words.extend(below_thousand(n))
    return words


def digits_words(text):
    """Digits with leading zeros as spoken in a time: "08" -> sekiz, "00" -> sıfır."""
    return number_words(int(text))


def lower_tr(text):
    text = text.replace("I", "ı").replace("İ", "i")
    return text.lower()


NUMBER = re.compile(
    r"(?P<percent>%\s*)?"
    r"(?P<number>\d+(?:[.:]\d+)*(?:,\d+)?)"
    r"(?P<suffix>['’]\w+)?"
)


def spell_number(match):
    token = match.group("number")
    words = []
    if match.group("percent"):
        words.append("yüzde")
    whole, _, decimal = token.partition(",")
    parts = re.split(r"[.:]", whole)
    if len(parts) > 1 and all(len(p) == 3 for p in parts[1:]) and ":" not in whole:
        words.extend(number_words(int("".join(parts))))  # 100.000
    else:
        for part in parts:  # 15:30, 15.30, a date 12.03.2027
            words.extend(digits_words(part))
    if decimal:
        words.append("virgül")
        words.extend(number_words(int(decimal)))
    text = " ".join(words)
    suffix = match.group("suffix")
    if suffix:
        text += suffix[1:]
    return " " + text + " "


def normalise(text):
    text = unicodedata.normalize("NFC", text)
    text = NUMBER.sub(spell_number, text)
    text = lower_tr(text)
    text = text.replace("â", "a").replace("î", "i").replace("û", "u")
    text = re.sub(r"['’‘`´\-‐‑–]", "", text)
    text = "".join(ch if ch.isalnum() else " " for ch in text)
    return " ".join(text.split())


def edit_distance(ref, hyp):
    """Levenshtein distance between two sequences (substitution, insertion, deletion cost 1)."""
    previous = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        current = [i] + [0] * len(hyp)
        for j, h in enumerate(hyp, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h))
        previous = current
    return previous[-1]


def word_errors(ref, hyp):
    """(edits, reference words) after normalisation."""
    r, h = normalise(ref).split(), normalise(hyp).split()
    return edit_distance(r, h), len(r)


def char_errors(ref, hyp):
    """(edits, reference characters) after normalisation, spaces included."""
    r, h = normalise(ref), normalise(hyp)
    return edit_distance(r, h), len(r)


@dataclass
class Tally:
    sentences: int = 0
    word_edits: int = 0
    words: int = 0
    char_edits: int = 0
    chars: int = 0

    def add(self, ref, hyp):
        we, wn = word_errors(ref, hyp)
        ce, cn = char_errors(ref, hyp)
        self.sentences += 1
        self.word_edits += we
        self.words += wn
        self.char_edits += ce
        self.chars += cn

    @property
    def wer(self):
        return self.word_edits / self.words if self.words else 0.0

    @property
    def cer(self):
        return self.char_edits / self.chars if self.chars else 0.0


def read_corpus(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def read_hypotheses(path):
    """{group: {id: text}} in the order groups first appear."""
    groups = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            group, ident, text = (line.split("\t", 2) + ["", ""])[:3]
            groups.setdefault(group, {})[int(ident)] = text
    return groups


def score(corpus, hypotheses):
    """{group: Tally}; a sentence missing from a group counts as an empty text."""
    result = {}
    for group, texts in hypotheses.items():
        tally = Tally()
        for ident, ref in enumerate(corpus, 1):
            tally.add(ref, texts.get(ident, ""))
        result[group] = tally
    return result


def main(argv):
    if len(argv) < 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    corpus = read_corpus(argv[1])
    for group, tally in score(corpus, read_hypotheses(argv[2])).items():
        print(f"{group}\t{tally.sentences}\t{tally.wer:.4f}\t{tally.cer:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
