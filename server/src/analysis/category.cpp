/*
 * Scores each category against the distinct content words of a note and suggests the one with the
 * highest score. Both sides are folded first, so case does not matter; words of the category name
 * match by shared beginning, words of its filed notes must match exactly.
 */
#include "category.h"

#include <set>

#include <kelvora/server/text/turkish.h>

namespace kelvora::analysis {

namespace {

constexpr int kNameWeight = 3;

// Words that say nothing about a note's subject.
const std::set<std::string, std::less<>> kStopWords = {
    "ve",    "ile",   "bir",   "bu",        "şu",  "için",  "ama",  "çok", "daha", "gibi",  "olarak", "sonra",
    "önce",  "ben",   "sen",   "biz",       "siz", "onlar", "var",  "yok", "her",  "fakat", "veya",   "ya",
    "de",    "da",    "ki",    "mi",        "mı",  "mu",    "mü",   "ne",  "o",    "en",    "saat",   "bugün",
    "yarın", "lazım", "gerek", "gerekiyor", "şey", "bunu",  "şunu", "onu", "beni", "bana",  "sana"};

std::set<std::string> content_words(std::string_view text) {
  std::set<std::string> out;
  for (auto& w : text::words(text::fold(text))) {
    // The length is in bytes, so "iş" (three bytes in UTF-8) passes while "at" does not.
    if (w.size() < 3 || kStopWords.contains(w)) continue;
    if (w.find_first_not_of("0123456789") == std::string::npos) continue;
    out.insert(std::move(w));
  }
  return out;
}

// Suffixes are glued on in Turkish ("toplantıda"), so a shared beginning counts.
bool same_stem(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  return shorter.size() >= 3 && longer.compare(0, shorter.size(), shorter) == 0;
}

}  // namespace

std::optional<std::string> suggest_category(std::string_view text, const std::vector<CategoryProfile>& categories) {
  auto note_words = content_words(text);
  std::optional<std::string> best;
  int best_score = 0;
  for (const auto& category : categories) {
    auto name_words = text::words(text::fold(category.name));
    auto filed_words = content_words(category.filed_text);
    int score = 0;
    // note_words is a set, so a repeated word scores once. With the name "Toplantı" and "bütçe" in
    // the filed text, "toplantıda bütçe" scores 3 + 1 = 4.
    for (const auto& w : note_words) {
      bool in_name = false;
      for (const auto& n : name_words) in_name = in_name || same_stem(w, n);
      if (in_name)
        score += kNameWeight;
      else if (filed_words.contains(w))
        score += 1;
    }
    // Starting from 0 with a strict comparison leaves best empty when nothing matched.
    if (score > best_score) {
      best_score = score;
      best = category.name;
    }
  }
  return best;
}

}  // namespace kelvora::analysis
