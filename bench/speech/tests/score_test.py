#!/usr/bin/env python3
"""Smoke test of the accuracy benchmark's scoring and of its corpus."""

import sys
import unittest
from pathlib import Path

SPEECH = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SPEECH))
import score  # noqa: E402


class Normalise(unittest.TestCase):
    CASES = [
        # Turkish case rules: dotted and dotless i are different letters.
        ("ILGAZ İLKNUR Işık", "ılgaz ilknur ışık"),
        ("ŞİKÂYET, kâğıt!", "şikayet kağıt"),
        ("Ayşe'yi ara; e-postaları yanıtla.", "ayşeyi ara epostaları yanıtla"),
        # Numbers in digits are spoken words; a suffix joins the last of them.
        ("Saat 15:30'da", "saat on beş otuzda"),
        ("saat 15.30", "saat on beş otuz"),
        ("08:15'teki tren", "sekiz on beşteki tren"),
        ("100.000 lira", "yüz bin lira"),
        ("1200 ve 3200", "bin iki yüz ve üç bin iki yüz"),
        ("%20 artış", "yüzde yirmi artış"),
        ("2,5 kilo", "iki virgül beş kilo"),
        ("1000000", "bir milyon"),
        ("  çok   boşluk \t", "çok boşluk"),
    ]

    def test_cases(self):
        for text, expected in self.CASES:
            with self.subTest(text=text):
                self.assertEqual(score.normalise(text), expected)


class Errors(unittest.TestCase):
    def test_word_errors(self):
        cases = [
            ("Saat 15:30'da banka.", "saat on beş otuzda banka", (0, 5)),
            ("a b c d", "a x c", (2, 4)),  # one substitution, one deletion
            ("a b", "a b c d", (2, 2)),  # insertions count: WER can pass 100 %
            ("a b", "", (2, 2)),
        ]
        for ref, hyp, expected in cases:
            with self.subTest(ref=ref, hyp=hyp):
                self.assertEqual(score.word_errors(ref, hyp), expected)

    def test_char_errors_count_spaces(self):
        self.assertEqual(score.char_errors("ab cd", "abcd"), (1, 5))

    def test_group_rates_are_over_all_words(self):
        corpus = ["bir iki üç dört", "beş"]
        tallies = score.score(corpus, {"g": {1: "bir iki üç dört", 2: "altı"}, "missing": {1: "bir iki üç dört"}})
        self.assertAlmostEqual(tallies["g"].wer, 1 / 5)
        self.assertEqual(tallies["missing"].sentences, 2)
        self.assertAlmostEqual(tallies["missing"].wer, 1 / 5)


class Corpus(unittest.TestCase):
    def test_corpus(self):
        lines = score.read_corpus(SPEECH / "corpus.tr.txt")
        self.assertGreaterEqual(len(lines), 100)
        self.assertEqual(len(lines), len(set(lines)), "a sentence is repeated")
        text = "".join(lines)
        for letter in "çğıİöşüÇÖŞÜI":
            self.assertIn(letter, text)
        self.assertTrue(any(ch.isdigit() for ch in text), "no numbers in digits")


if __name__ == "__main__":
    unittest.main()
