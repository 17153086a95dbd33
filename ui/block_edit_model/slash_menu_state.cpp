/*
 * Keeps the slash menu in step with the text: `validate` rereads the query between the "/" and the
 * caret and hands it to `filter`, which rebuilds the matches. Whatever no longer fits ends in
 * `close`, which clears everything but the current kind. None of these functions opens a closed
 * menu: `validate` needs a range that is already set.
 */
#include "slash_menu_state.h"

#include <algorithm>

#include "document/text_folding.h"
#include "document/unicode_text.h"
#include "document/utf8.h"
#include "utf16_text.h"

namespace blockediting {

namespace {

// The title's words, split at white space, followed by the aliases.
std::vector<std::string> candidateWords(const BlockCommand& command) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t position = 0; position < command.title.size();) {
    const std::size_t start = position;
    if (document::unicode::isWhiteSpace(document::utf8::next(command.title, position))) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      word.clear();
    } else {
      word.append(command.title, start, position - start);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  words.insert(words.end(), command.aliases.begin(), command.aliases.end());
  return words;
}

bool matchesWordStart(const BlockCommand& command, std::string_view foldedQuery) {
  if (foldedQuery.empty()) return true;
  return std::ranges::any_of(candidateWords(command), [&](const std::string& word) {
    return document::unicode::foldCaseAndDiacritics(word).starts_with(foldedQuery);
  });
}

bool containsWhiteSpace(std::string_view text) {
  return !document::unicode::allScalars(text, [](char32_t c) { return !document::unicode::isWhiteSpace(c); });
}

}  // namespace

void SlashMenuState::filter(std::string_view newQuery) {
  // Compared before `query` is overwritten: the same query keeps the highlight, held within the
  // new list, and another one goes back to the first match.
  const bool queryUnchanged = query == newQuery;
  query = newQuery;
  const std::string foldedQuery = document::unicode::foldCaseAndDiacritics(query);

  matches.clear();
  for (const BlockCommand& command : BlockCommand::all()) {
    if (command.kind != currentKind && matchesWordStart(command, foldedQuery)) matches.push_back(command);
  }
  if (matches.empty()) return close();
  const auto last = static_cast<std::int64_t>(matches.size()) - 1;
  highlightedIndex = queryUnchanged ? std::min(highlightedIndex, last) : 0;
}

void SlashMenuState::validate(std::u16string_view text, TextRange selection, std::int64_t upperBound) {
  if (!range || selection.length != 0) return close();
  const std::int64_t caret = selection.location;
  const std::int64_t start = range->location;
  if (!valid(TextRange::caret(caret), text) || caret <= start || caret > upperBound) return close();
  const TextRange slash{start, 1};
  if (!valid(slash, text) || text[static_cast<std::size_t>(start)] != u'/') return close();
  // For "ab /he" with the "/" at 3 and the caret at 6, the command is {3, 3} and the query is the
  // two units from 4.
  const TextRange command{start, caret - start};
  if (!valid(command, text)) return close();
  const std::string newQuery = utf16::toUtf8(text.substr(static_cast<std::size_t>(start + 1),
                                                         static_cast<std::size_t>(caret - start - 1)));
  if (containsWhiteSpace(newQuery)) return close();

  // Set before `filter`, which may close the menu; assigned afterwards, the range would open it
  // again without matches.
  range = command;
  filter(newQuery);
}

void SlashMenuState::close() {
  range.reset();
  query.clear();
  matches.clear();
  highlightedIndex = 0;
}

}  // namespace blockediting
