// A note of the library (its identity, body and times) and an archived note as the archive pane
// shows it, with the texts derived from them: title, emptiness, the archive's excerpt and spoken
// text.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "document/semantic_document.h"
#include "document/uuid.h"

namespace document {

// Microseconds reach every date a note file can name (years 0000 to 9999); the clock's own
// nanoseconds would overflow beyond the years 1677 to 2262.
using NoteTime = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr std::string_view kUntitledNoteTitle = "New Note";
inline constexpr std::size_t kNoteTitleMaximumLength = 80;  // extended grapheme clusters

struct Note {
  Uuid id;
  SemanticDocument document;
  NoteTime createdAt;
  NoteTime updatedAt;

  // The first line of the plain text that is not blank once Zs spaces and tabs are trimmed from its
  // ends, cut to 80 grapheme clusters; "New Note" when there is none.
  std::string title() const;
  // An editable note with no visible text; a note that cannot be edited is never empty.
  bool isContentEmpty() const { return document.isContentEmpty(); }

  bool operator==(const Note&) const = default;
};

struct ArchivedNote {
  Note note;
  std::optional<NoteTime> archivedAt;
  // The last document with content of a note that was archived empty, once it has been looked up.
  std::optional<SemanticDocument> fallbackDocument;

  bool usesFallback() const { return note.isContentEmpty() && fallbackDocument.has_value(); }
  // The document the archive shows: the fallback when it is used, else the note's own.
  const SemanticDocument& shownDocument() const { return usesFallback() ? *fallbackDocument : note.document; }
  std::string excerptText() const;
  std::string accessibilityText() const;

  bool operator==(const ArchivedNote&) const = default;
};

}  // namespace document

template <>
struct std::hash<document::Note> {
  std::size_t operator()(const document::Note& note) const noexcept;
};
template <>
struct std::hash<document::ArchivedNote> {
  std::size_t operator()(const document::ArchivedNote& archived) const noexcept;
};
