/*
 * Picks out the sentences of a note that hold an obligation or intent word and makes each a task
 * draft. Words are tested in folded form against prefixes and verb endings; the draft's content
 * keeps the sentence's own spelling, and find_when supplies the due date.
 */
#include "tasks.h"

#include <array>

#include <kelvora/server/text/turkish.h>

#include "when.h"

namespace kelvora::analysis {

namespace {

// "-meli/-malı" with the personal endings ("aramalıyım", "gitmeliyiz", "yapmalı").
bool is_necessitative(const std::string& word) {
  static const std::array<std::string_view, 2> kStems = {"malı", "meli"};
  static const std::array<std::string_view, 16> kEndings = {"",    "yım",   "yim",   "sın", "sin", "yız",
                                                            "yiz", "sınız", "siniz", "lar", "ler", "dır",
                                                            "dir", "ydım",  "ydim",  "ydı"};
  // Tries each stem with each personal ending: "aramalıyım" is "ara" + "malı" + "yım". At least
  // two bytes must precede the form, so a bare "malı" fails.
  for (auto stem : kStems) {
    for (auto ending : kEndings) {
      std::string form = std::string(stem) + std::string(ending);
      // A verb root must come before the ending.
      if (word.size() > form.size() + 1 && word.ends_with(form)) return true;
    }
  }
  return false;
}

// First-person future: "arayacağım", "göndereceğiz".
bool is_first_person_future(const std::string& word) {
  static const std::array<std::string_view, 4> kEndings = {"acağım", "eceğim", "acağız", "eceğiz"};
  for (auto ending : kEndings) {
    if (word.size() > ending.size() + 1 && word.ends_with(ending)) return true;
  }
  return false;
}

}  // namespace

bool is_obligation_word(const std::string& w) {
  // Prefix tests let suffixed forms through, such as "gerekiyor" or "unutmayın"; "şart" must be
  // the whole word, so "şartname" does not count.
  return w.starts_with("lazım") || w.starts_with("gerek") || w.starts_with("unutma") || w.starts_with("hatırlat") ||
         w.starts_with("zorunda") || w == "şart" || is_necessitative(w) || is_first_person_future(w);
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
    // A sentence with an hour but no day yields a When without a date, and the task then has no
    // due date.
    if (auto when = find_when(sentence, now); when && when->date) task.due_date = format_date(*when->date);
    tasks.push_back(std::move(task));
  }
  return tasks;
}

}  // namespace kelvora::analysis
