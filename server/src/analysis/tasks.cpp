#include "tasks.h"

#include <array>

#include "text/turkish.h"
#include "when.h"

namespace kelvora::analysis {

namespace {

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "-meli/-malı" with the personal endings ("aramalıyım", "gitmeliyiz", "yapmalı").
bool is_necessitative(const std::string& word) {
  static const std::array<std::string_view, 2> kStems = {"malı", "meli"};
  static const std::array<std::string_view, 16> kEndings = {"",    "yım",   "yim",   "sın", "sin", "yız",
                                                            "yiz", "sınız", "siniz", "lar", "ler", "dır",
                                                            "dir", "ydım",  "ydim",  "ydı"};
  for (auto stem : kStems) {
    for (auto ending : kEndings) {
      std::string form = std::string(stem) + std::string(ending);
      // A verb root must come before the ending.
      if (word.size() > form.size() + 1 && ends_with(word, form)) return true;
    }
  }
  return false;
}

// First-person future: "arayacağım", "göndereceğiz".
bool is_first_person_future(const std::string& word) {
  static const std::array<std::string_view, 4> kEndings = {"acağım", "eceğim", "acağız", "eceğiz"};
  for (auto ending : kEndings) {
    if (word.size() > ending.size() + 1 && ends_with(word, ending)) return true;
  }
  return false;
}

}  // namespace

bool is_obligation_word(const std::string& w) {
  return starts_with(w, "lazım") || starts_with(w, "gerek") || starts_with(w, "unutma") || starts_with(w, "hatırlat") ||
         starts_with(w, "zorunda") || w == "şart" || is_necessitative(w) || is_first_person_future(w);
}

std::vector<TaskDraft> extract_tasks(std::string_view text, const LocalDateTime& now) {
  std::vector<TaskDraft> tasks;
  for (const auto& sentence : text::sentences(text)) {
    bool found = false;
    for (const auto& word : text::words(text::fold(sentence))) {
      if (is_obligation_word(word)) {
        found = true;
        break;
      }
    }
    if (!found) continue;
    TaskDraft task{text::shorten(text::without_closing_marks(sentence), 200), std::nullopt};
    if (auto when = find_when(sentence, now); when && when->date) task.due_date = format_date(*when->date);
    tasks.push_back(std::move(task));
  }
  return tasks;
}

}  // namespace kelvora::analysis
