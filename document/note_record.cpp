/*
 * Converts a note to a flat list of named values and back. Decoding fetches one value after
 * another through read, which turns a missing or mistyped value into an error, and stops at the
 * first failure. Only the plain text makes the trip: decoding builds a new legacy document from
 * it, whose block and run ids are derived from the note's id.
 */
#include "document/note_record.h"

namespace document {
namespace {

template <typename T>
Expected<T, NoteCodingError> read(const NoteRecord& record, std::string_view key) {
  const CodedValue* value = record.find(key);
  if (!value) return Unexpected<NoteCodingError>{NoteRecordError{NoteRecordError::Kind::missingKey, std::string(key)}};
  // A null value is present but has another type, so it is reported as wrongType and not as
  // missingKey.
  const T* typed = std::get_if<T>(value);
  if (!typed) return Unexpected<NoteCodingError>{NoteRecordError{NoteRecordError::Kind::wrongType, std::string(key)}};
  return *typed;
}

}  // namespace

// If a name occurs twice, the first field wins. The pointer leads into fields and is invalid once
// that vector reallocates.
const CodedValue* NoteRecord::find(std::string_view key) const {
  for (const auto& [name, value] : fields) {
    if (name == key) return &value;
  }
  return nullptr;
}

Expected<Note, NoteCodingError> decodeNoteRecord(const NoteRecord& record) {
  // Checked before anything else, so the mere presence of the key, even with a null value, decides
  // the error.
  if (record.find("document")) {
    return Unexpected<NoteCodingError>{SemanticDocumentError::invalidValue("semantic JSON import")};
  }
  auto idText = read<std::string>(record, "id");
  if (!idText) return Unexpected(idText.error());
  const std::optional<Uuid> id = Uuid::parse(*idText);
  // A text that is no UUID is also reported as wrongType, although the value is a string.
  if (!id) return Unexpected<NoteCodingError>{NoteRecordError{NoteRecordError::Kind::wrongType, "id"}};
  auto text = read<std::string>(record, "text");
  if (!text) return Unexpected(text.error());
  auto createdAt = read<NoteTime>(record, "createdAt");
  if (!createdAt) return Unexpected(createdAt.error());
  auto updatedAt = read<NoteTime>(record, "updatedAt");
  if (!updatedAt) return Unexpected(updatedAt.error());
  return Note{*id, SemanticDocument::legacy(*text, *id), *createdAt, *updatedAt};
}

Expected<NoteRecord, NoteCodingError> encodeNoteRecord(const Note& note) {
  if (!note.document.isPlainTextEditable()) {
    return Unexpected<NoteCodingError>{SemanticDocumentError::opaqueDocument()};
  }
  NoteRecord record;
  record.fields.emplace_back("id", note.id.upperText());
  record.fields.emplace_back("text", note.document.plainText());
  record.fields.emplace_back("createdAt", note.createdAt);
  record.fields.emplace_back("updatedAt", note.updatedAt);
  return record;
}

}  // namespace document
