/*
 * Fixes at construction which notes a write receives, sharing the note objects instead of copying
 * them.
 */
#include "app/note_store/persistable_notes.h"

#include <algorithm>
#include <iterator>

namespace pallimer {

PersistableNotes::PersistableNotes(NoteListSnapshot listed, std::unordered_set<document::Uuid> leftOut)
    : listed_(std::move(listed)), leftOut_(std::move(leftOut)) {
  if (leftOut_.empty()) {
    list_ = listed_.list();
    return;
  }
  SharedNotes kept;
  kept.reserve(listed_.size());
  // Keeps list order: A, B, C without B gives A, C. Reads the members because the parameters were
  // moved from.
  std::ranges::copy_if(listed_.shared(), std::back_inserter(kept),
                       [&](const SharedNote& note) { return !leftOut_.contains(note->id); });
  list_ = std::make_shared<const SharedNotes>(std::move(kept));
}

}  // namespace pallimer
