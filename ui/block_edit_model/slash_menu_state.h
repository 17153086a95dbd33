#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_command.h"
#include "text_range.h"

namespace blockediting {

// What the slash menu shows: where the typed "/" and its query lie in the plain text, and the
// commands that match. The menu is open exactly while `range` is present.
struct SlashMenuState {
  std::optional<TextRange> range;     // the "/" and the query up to the caret
  std::string query;                  // the text after the "/" up to the caret
  std::vector<BlockCommand> matches;  // in table order
  std::int64_t highlightedIndex = 0;
  SemanticBlockKind currentKind = SemanticBlockKind::text;  // its command is never offered

  // Stores the query and recomputes the matches: commands with a word (of the title or an alias)
  // that begins with the query, case and diacritics aside. Closes the menu when nothing matches.
  void filter(std::string_view newQuery);

  // After an edit or a selection change: keeps the menu open with the query between the "/" and
  // the caret, or closes it. `upperBound` is the largest caret offset still inside the command.
  void validate(std::u16string_view text, TextRange selection, std::int64_t upperBound);

  // Keeps `currentKind`.
  void close();

  static bool valid(TextRange range, std::u16string_view text) { return isValidRange(range, text); }
};

}  // namespace blockediting
