/*
 * Builds note texts from a fixed-seed random draw over common words, then plants rare words at
 * even intervals, so that searches can be timed for frequent and for scarce terms.
 */
#include "search_notes.h"

#include <random>

namespace kelvora::bench {

namespace {

constexpr int kNotesPerRareWord = 20;

const std::vector<std::string> kVocabulary = {
    "toplantı", "müşteri",    "sunum", "fatura", "İstanbul", "Izmir",   "alışveriş", "ekmek",  "süt",
    "rapor",    "proje",      "yarın", "saat",   "doktor",   "randevu", "ödeme",     "banka",  "ılık",
    "kitap",    "ders",       "sınav", "tatil",  "uçak",     "otel",    "araba",     "servis", "bakım",
    "annemi",   "aramalıyım", "lazım", "gerek",  "unutma",   "hafta",   "pazartesi", "cuma",   "akşam"};

}  // namespace

const std::vector<std::string> kRareWords = {"Kadıköy", "İLKNUR", "sözleşmesi", "Beşiktaş", "ıhlamur", "Özgür"};

std::vector<std::string> search_note_texts(int count) {
  std::mt19937 random(42);
  std::uniform_int_distribution<std::size_t> pick(0, kVocabulary.size() - 1);
  // Spaces the rare words by note count, so count must be at least 20: 10,000 notes give a step of
  // 500, with note 0 taking the first word, note 500 the second and note 3,000 the first again.
  const int rare_every = count / kNotesPerRareWord;
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string text = "Not " + std::to_string(i) + ":";
    for (int w = 0; w < 25; ++w) text += " " + kVocabulary[pick(random)];
    if (i % rare_every == 0) text += " " + kRareWords[static_cast<std::size_t>(i / rare_every) % kRareWords.size()];
    texts.push_back(text + ".");
  }
  return texts;
}

}  // namespace kelvora::bench
