// The keyed coded form of a note: the form of a legacy plain-text note, as a record of named
// values that a coder (a JSON or property-list writer, for example) turns into its own format. It
// holds no document: encoding writes the document's plain text, decoding makes a legacy document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "document/expected.h"
#include "document/note.h"
#include "document/semantic_document_error.h"

namespace document {

// A coded value: null, a text (UUIDs are coded as their text) or a point in time.
using CodedValue = std::variant<std::nullptr_t, std::string, NoteTime>;

struct NoteRecord {
  using Field = std::pair<std::string, CodedValue>;
  std::vector<Field> fields;  // in the order written

  const CodedValue* find(std::string_view key) const;
};

// The record coder's own failures: a key that is missing, or a value of the wrong type there.
struct NoteRecordError {
  enum class Kind { missingKey, wrongType };
  Kind kind;
  std::string key;
  bool operator==(const NoteRecordError&) const = default;
};

using NoteCodingError = std::variant<SemanticDocumentError, NoteRecordError>;

// Refuses a record that holds "document" (invalidValue "semantic JSON import"); reads "id", "text",
// "createdAt" and "updatedAt" in that order, the first read that fails ending the decoding.
Expected<Note, NoteCodingError> decodeNoteRecord(const NoteRecord& record);

// Only a note whose document is plain-text editable can be coded; others fail with opaqueDocument.
Expected<NoteRecord, NoteCodingError> encodeNoteRecord(const Note& note);

}  // namespace document
