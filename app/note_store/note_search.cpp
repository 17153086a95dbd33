/*
 * Answers searches by substring: the caller folds the query once with foldedQuery, hands the
 * result to matches for each note, and uses keepOnly to bound the cache that matches fills.
 */
#include "app/note_store/note_search.h"

#include "document/text_folding.h"
#include "document/unicode_text.h"

namespace pallimer {

std::string NoteSearch::foldedQuery(std::string_view query) {
  const auto trimmed = document::unicode::trimScalars(query, document::unicode::isWhiteSpace);
  if (trimmed.empty()) return {};
  return document::unicode::foldCaseAndDiacritics(trimmed);
}

bool NoteSearch::matches(const document::Note& note, const std::string& foldedQuery) {
  auto found = cache_.find(note.id);
  // Compares the documents themselves, so a note edited under the same id is folded again.
  if (found == cache_.end() || !(found->second.document == note.document)) {
    Folded folded{note.document, document::unicode::foldCaseAndDiacritics(note.document.plainText())};
    found = cache_.insert_or_assign(note.id, std::move(folded)).first;
  }
  return found->second.text.find(foldedQuery) != std::string::npos;
}

void NoteSearch::keepOnly(const NoteListSnapshot& notes) {
  // A cache no larger than the list is left as it is, stale entries included: with 5 notes and 5
  // entries, one of them for a removed note, nothing is erased.
  if (cache_.size() <= notes.size()) return;
  std::erase_if(cache_, [&](const auto& entry) { return !notes.contains(entry.first); });
}

}  // namespace pallimer
