// Notes to rows and back: the stored text forms of ids, timestamps and documents, and loading.
#include "app/note_database/note_database.h"
#include "document/internet_date_time.h"
#include "document/semantic_document_codec.h"
#include "document/stored_timestamp.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

constexpr std::size_t kNoteColumnCount = 4;  // id, document, created_at, updated_at
constexpr std::string_view kNotesRowLabel = "notes row";

std::optional<std::string_view> utf8Text(const std::optional<std::string>& bytes) {
  if (!bytes || !document::utf8::isValid(*bytes)) return std::nullopt;
  return std::string_view(*bytes);
}

NoteDatabase::Failure malformed(std::string_view label) {
  return NoteDatabase::Failure::MalformedRow{std::string(label)};
}

}  // namespace

document::Uuid NoteDatabase::uuid(const std::optional<std::string>& bytes, std::string_view label) {
  const auto text = utf8Text(bytes);
  const auto id = text ? document::Uuid::parse(*text) : std::nullopt;
  if (!id) throw malformed(label);
  return *id;
}

document::NoteTime NoteDatabase::date(const std::optional<std::string>& bytes, std::string_view label) {
  const auto text = utf8Text(bytes);
  const auto time = text ? document::parseTimestamp(*text) : std::nullopt;
  if (!time) throw malformed(label);
  return *time;
}

std::string NoteDatabase::iso(document::NoteTime time) {
  return document::formatInternetDateTime(std::chrono::floor<std::chrono::seconds>(time));
}

std::string NoteDatabase::canonicalJSON(const document::SemanticDocument& document) {
  auto encoded = document::SemanticDocumentCodec::encodeNew(document);
  if (!encoded) throw encoded.error();
  if (!document::utf8::isValid(*encoded)) throw malformed("canonical document encoding");
  return std::move(*encoded);
}

document::Note NoteDatabase::noteFrom(const Row& row) {
  if (row.size() < kNoteColumnCount) throw malformed(kNotesRowLabel);
  const document::Uuid id = uuid(row[0], "id");
  if (!row[1]) throw malformed(kNotesRowLabel);
  const document::NoteTime createdAt = date(row[2], "created_at");
  const document::NoteTime updatedAt = date(row[3], "updated_at");
  // The reader hands back a normalised document (or an opaque one, kept as stored); normalising it
  // again would only repeat the work for every row of a load.
  auto decoded = document::SemanticDocumentCodec::decodeStored(*row[1]);
  if (!decoded) throw decoded.error();
  return document::Note{id, std::move(*decoded), createdAt, updatedAt};
}

std::string NoteDatabase::idArray(const std::vector<document::Uuid>& ids) {
  std::string array = "[";
  for (const auto& id : ids) {
    for (const auto& text : {id.upperText(), id.lowerText()}) {
      if (array.size() > 1) array += ',';
      array += '"' + text + '"';
    }
  }
  return array + "]";
}

std::vector<document::Note> NoteDatabase::loadRows(std::string_view sql, const std::vector<std::string>& texts) {
  requireCurrentSchema();
  std::vector<document::Note> notes;
  for (const Row& row : runData(sql, texts)) notes.push_back(noteFrom(row));
  return notes;
}

std::vector<document::Note> NoteDatabase::loadNotes() {
  return loadRows(
      "SELECT id, document, created_at, updated_at FROM notes WHERE archived_at IS NULL ORDER BY updated_at DESC");
}

std::vector<document::Note> NoteDatabase::loadAllNotes() {
  return loadRows("SELECT id, document, created_at, updated_at FROM notes ORDER BY updated_at DESC");
}

std::vector<document::Note> NoteDatabase::loadNotes(const std::vector<document::Uuid>& ids) {
  return loadRows("SELECT id, document, created_at, updated_at FROM notes WHERE archived_at IS NULL AND " +
                      std::string(kAmongIDs) + " ORDER BY updated_at DESC",
                  {idArray(ids)});
}

std::vector<document::Note> NoteDatabase::loadAllNotes(const std::vector<document::Uuid>& ids) {
  return loadRows("SELECT id, document, created_at, updated_at FROM notes WHERE " + std::string(kAmongIDs) +
                      " ORDER BY updated_at DESC",
                  {idArray(ids)});
}

std::vector<NoteDatabase::StoredNote> NoteDatabase::loadStoredNotes() {
  requireCurrentSchema();
  std::vector<StoredNote> notes;
  for (const Row& row : runData("SELECT id, document, created_at, updated_at, archived_at IS NULL FROM notes "
                                "ORDER BY updated_at DESC")) {
    notes.push_back({noteFrom(row), row.size() > 4 && row[4] == "1"});
  }
  return notes;
}

}  // namespace pallimer
