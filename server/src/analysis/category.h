// Category suggestion by word overlap between a new note and the user's
// existing categories (their names and the notes already filed under them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::analysis {

struct CategoryProfile {
  std::string name;
  std::string filed_text;  // texts of notes already in the category, joined
};

// The best-matching category's name, or nothing when no word is shared.
// A word matching the name counts three times a word seen in its notes;
// ties go to the earlier profile.
std::optional<std::string> suggest_category(std::string_view text, const std::vector<CategoryProfile>& categories);

}  // namespace kelvora::analysis
