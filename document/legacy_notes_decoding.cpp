// decodeLegacyNotes: the notes array of the JSON notes file of old libraries, read once on import.
#include "document/internet_date_time.h"
#include "document/json_reader.h"
#include "document/json_uuid.h"
#include "document/semantic_document_codec.h"
#include "document/uuid_set.h"

namespace document {
namespace {

// The key must be present, since find's result is used without a null check; the key test in
// legacyNote ensures that.
std::optional<NoteTime> dateMember(const JSONObject& object, std::string_view key) {
  const std::string_view* text = object.find(key)->as<std::string_view>();
  if (!text) return std::nullopt;
  const auto time = parseInternetDateTime(*text);
  if (!time) return std::nullopt;
  return NoteTime(*time);
}

// Checks the shape, then the id, then the content, so the first failing step picks the error. seen
// is shared across the whole file, and an id enters it before the text and dates are checked.
Expected<Note, SemanticDocumentError> legacyNote(const JSONValue& value, UuidSet& seen) {
  const JSONObject* object = value.as<JSONObject>();
  if (!object) return Unexpected(SemanticDocumentError::invalidValue("legacy note"));
  if (!object->hasExactlyKeys({"id", "text", "createdAt", "updatedAt"})) {
    return Unexpected(SemanticDocumentError::invalidValue("legacy note fields"));
  }
  auto id = uuidMember(*object, "id", "legacy note id");
  if (!id) return Unexpected(id.error());
  // The parsed id is compared, not its spelling, so the same UUID in upper and in lower case
  // counts as a duplicate.
  if (!seen.insert(*id)) return Unexpected(SemanticDocumentError::duplicateIdentity(id->upperText()));
  const std::string_view* text = object->find("text")->as<std::string_view>();
  const std::optional<NoteTime> createdAt = dateMember(*object, "createdAt");
  const std::optional<NoteTime> updatedAt = dateMember(*object, "updatedAt");
  if (!text || !createdAt || !updatedAt) {
    return Unexpected(SemanticDocumentError::invalidValue("legacy note content or date"));
  }
  // As legacy() builds it, not normalised.
  return Note{*id, SemanticDocument::legacy(*text, *id), *createdAt, *updatedAt};
}

}  // namespace

// The first bad note ends the decoding with its error, and the notes before it are not returned.
// An empty array gives an empty vector. value must live through the loop, because its texts are
// views into file or into its own madeTexts.
Expected<std::vector<Note>, SemanticDocumentError> SemanticDocumentCodec::decodeLegacyNotes(std::string_view file) {
  auto value = readJSON(file);
  if (!value) return Unexpected(value.error());
  const JSONArray* array = value->root.as<JSONArray>();
  if (!array) return Unexpected(SemanticDocumentError::invalidValue("legacy notes array"));
  std::vector<Note> notes;
  notes.reserve(array->size());
  UuidSet seen;
  for (const JSONValue& element : *array) {
    auto note = legacyNote(element, seen);
    if (!note) return Unexpected(note.error());
    notes.push_back(std::move(*note));
  }
  return notes;
}

}  // namespace document
