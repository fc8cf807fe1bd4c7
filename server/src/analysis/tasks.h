// Tasks drawn from Turkish obligation and intent phrases: "lazım", "gerek",
// "-meli/-malı", "unutma", "hatırlat", "zorunda", "-acağım/-eceğim".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kelvora/server/clock.h>

namespace kelvora::analysis {

struct TaskDraft {
  std::string content;
  std::optional<std::string> due_date;  // "YYYY-MM-DD" when the sentence names a day
};

// One task per sentence that holds such a phrase, in the note's order.
std::vector<TaskDraft> extract_tasks(std::string_view text, const LocalDateTime& now);

// True when the folded word expresses an obligation or intent.
bool is_obligation_word(const std::string& folded_word);

}  // namespace kelvora::analysis
