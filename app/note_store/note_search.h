// The note list's search: a note matches when the trimmed query occurs in its plain text, without
// regard to case or diacritics. Folding a note's text is the costly part, so each note's folded
// text is kept for the document it was folded from and reused while the document is unchanged.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "app/note_store/note_list_snapshot.h"
#include "document/note.h"

namespace pallimer {

class NoteSearch {
 public:
  // The query trimmed of white space and folded; empty when the query is blank.
  static std::string foldedQuery(std::string_view query);

  // Whether note's folded plain text holds foldedQuery (not empty).
  bool matches(const document::Note& note, const std::string& foldedQuery);

  // Forgets the texts of notes no longer in the list.
  void keepOnly(const NoteListSnapshot& notes);

 private:
  struct Folded {
    document::SemanticDocument document;
    std::string text;
  };
  std::unordered_map<document::Uuid, Folded> cache_;
};

}  // namespace pallimer
