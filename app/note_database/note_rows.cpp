// Notes to rows and back: the stored text forms of ids, timestamps and documents, and loading.
#include <algorithm>
#include <tuple>

#include "app/note_database/note_database.h"
#include "document/internet_date_time.h"
#include "document/semantic_document_codec.h"
#include "document/stored_timestamp.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

// Converts note rows to Note values and produces the text forms that writes store. Reading is
// strict: a null or malformed cell throws, so a load returns whole notes or fails. Every load
// checks the schema first and passes its rows to noteFrom, which takes cells by position, so each
// SELECT must begin with these four columns in this order. Loads by id go through runAmongIDs,
// which asks storedIDText how each id is spelled in the table.
constexpr std::size_t kNoteColumnCount = 4;  // id, document, created_at, updated_at
constexpr std::string_view kNotesRowLabel = "notes row";
// Ids per read by key: one binding each, far below the engine's limit on bindings.
constexpr std::size_t kIDsPerRead = 500;


// The view points into the caller's string, which must outlive it. Null and invalid UTF-8 both
// come back as absent.
std::optional<std::string_view> utf8Text(const std::optional<std::string>& bytes) {
  if (!bytes || !document::utf8::isValid(*bytes)) return std::nullopt;
  return std::string_view(*bytes);
}

}  // namespace

document::Uuid NoteDatabase::uuid(const std::optional<std::string>& bytes, std::string_view label) {
  const auto text = utf8Text(bytes);
  const auto id = text ? document::Uuid::parse(*text) : std::nullopt;
  if (!id) throw NoteDatabaseFailure::malformedRow(label);
  return *id;
}

document::NoteTime NoteDatabase::date(const std::optional<std::string>& bytes, std::string_view label) {
  const auto text = utf8Text(bytes);
  const auto time = text ? document::parseTimestamp(*text) : std::nullopt;
  if (!time) throw NoteDatabaseFailure::malformedRow(label);
  return *time;
}

// Drops the fraction by rounding down, so 12.9 seconds is stored as 12, and two changes within one
// second get the same text.
std::string NoteDatabase::iso(document::NoteTime time) {
  return document::formatInternetDateTime(std::chrono::floor<std::chrono::seconds>(time));
}

std::string NoteDatabase::canonicalJSON(const document::SemanticDocument& document) {
  auto encoded = document::SemanticDocumentCodec::encodeNew(document);
  if (!encoded) throw encoded.error();
  if (!document::utf8::isValid(*encoded)) throw NoteDatabaseFailure::malformedRow("canonical document encoding");
  return std::move(*encoded);
}

// Columns after the fourth are ignored, which lets loadStoredNotes append two of its own. The
// document is checked only for null before the codec gets its bytes.
document::Note NoteDatabase::noteFrom(const Row& row) {
  if (row.size() < kNoteColumnCount) throw NoteDatabaseFailure::malformedRow(kNotesRowLabel);
  const document::Uuid id = uuid(row[0], "id");
  if (!row[1]) throw NoteDatabaseFailure::malformedRow(kNotesRowLabel);
  const document::NoteTime createdAt = date(row[2], "created_at");
  const document::NoteTime updatedAt = date(row[3], "updated_at");
  // The reader hands back a normalised document (or an opaque one, kept as stored); normalising it
  // again would only repeat the work for every row of a load.
  auto decoded = document::SemanticDocumentCodec::decodeStored(*row[1]);
  if (!decoded) throw decoded.error();
  return document::Note{id, std::move(*decoded), createdAt, updatedAt};
}

// Finds the spelling an id has in the table, so that statements can compare id directly. Without a
// row it yields the upper-case form: a new note is then written that way, and an UPDATE or DELETE
// matches nothing.
std::string NoteDatabase::storedIDText(const document::Uuid& id) {
  const auto rows = runData(kStoredIDQuery, {id.upperText(), id.lowerText()});
  if (rows.empty() || rows.front().empty() || !rows.front().front()) return id.upperText();
  return *rows.front().front();
}

// The select text must end where a condition can follow, in WHERE or AND. Ids are read in groups:
// 1200 of them take three queries, of 500, 500 and 200. No ids means no query and an empty result.
std::vector<NoteDatabase::Row> NoteDatabase::runAmongIDs(std::string_view select,
                                                         const std::vector<document::Uuid>& ids,
                                                         std::string_view rest) {
  std::vector<Row> rows;
  for (std::size_t first = 0; first < ids.size(); first += kIDsPerRead) {
    const std::size_t end = std::min(ids.size(), first + kIDsPerRead);
    std::string sql = std::string(select) + " id IN (";
    std::vector<std::string> texts;
    for (std::size_t index = first; index < end; ++index) {
      // Three ids give "?, ?, ?", one placeholder for each text bound below.
      sql += index == first ? "?" : ", ?";
      texts.push_back(storedIDText(ids[index]));
    }
    sql += ")";
    sql += rest;
    for (Row& row : runData(sql, texts)) rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<document::Note> NoteDatabase::loadRows(std::string_view sql) {
  requireCurrentSchema();
  std::vector<document::Note> notes;
  for (const Row& row : runData(sql)) notes.push_back(noteFrom(row));
  return notes;
}

std::vector<document::Note> NoteDatabase::loadNotes() {
  return loadRows(
      "SELECT id, document, created_at, updated_at FROM notes WHERE archived_at IS NULL ORDER BY updated_at DESC");
}

std::vector<document::Note> NoteDatabase::loadAllNotes() {
  return loadRows("SELECT id, document, created_at, updated_at FROM notes ORDER BY updated_at DESC");
}

// An id that is unknown or archived is simply absent from the result, so it may be shorter than
// the request.
std::vector<document::Note> NoteDatabase::loadNotes(const std::vector<document::Uuid>& ids) {
  requireCurrentSchema();
  std::vector<document::Note> notes;
  for (const Row& row : runAmongIDs("SELECT id, document, created_at, updated_at FROM notes WHERE archived_at IS NULL AND",
                                    ids, " ORDER BY updated_at DESC")) {
    notes.push_back(noteFrom(row));
  }
  return notes;
}

std::vector<document::Note> NoteDatabase::loadAllNotes(const std::vector<document::Uuid>& ids) {
  requireCurrentSchema();
  std::vector<document::Note> notes;
  for (const Row& row : runAmongIDs("SELECT id, document, created_at, updated_at FROM notes WHERE", ids,
                                    " ORDER BY updated_at DESC")) {
    notes.push_back(noteFrom(row));
  }
  return notes;
}

void NoteDatabase::StoredNoteOrder::add(StoredNote stored, std::string updatedAt, bool blobUpdatedAt) {
  entries_.push_back({std::move(stored), blobUpdatedAt, std::move(updatedAt)});
}

// Reproduces SQLite's descending order on the raw column: blobs sort above text, and within each
// kind bytes are compared. Text a, text b and blob a come out as blob a, text b, text a. It moves
// the notes out, so it is callable only on an expiring object.
std::vector<NoteDatabase::StoredNote> NoteDatabase::StoredNoteOrder::newestFirst() && {
  std::ranges::stable_sort(entries_, [](const Entry& a, const Entry& b) {
    return std::tie(a.blobUpdatedAt, a.updatedAt) > std::tie(b.blobUpdatedAt, b.updatedAt);
  });
  std::vector<StoredNote> notes;
  notes.reserve(entries_.size());
  for (Entry& entry : entries_) notes.push_back(std::move(entry.stored));
  entries_.clear();
  return notes;
}

std::vector<NoteDatabase::StoredNote> NoteDatabase::loadStoredNotes() {
  requireCurrentSchema();
  // Each row is decoded as it is stepped and ordered here: ORDER BY would have SQLite's sorter copy
  // every row, documents included, and spill them to temporary files before the first is read.
  StoredNoteOrder order;
  forEachRowBound(*db_,
                  "SELECT id, document, created_at, updated_at, archived_at IS NULL, typeof(updated_at) = 'blob' "
                  "FROM notes",
                  {}, [&](Row&& row) {
                    // SQL truth values arrive as the text 1 or 0; this one marks the note as live.
                    StoredNote stored{noteFrom(row), row[4] == "1"};
                    // The timestamp may be moved out because noteFrom has already parsed it, and
                    // would have thrown had it been null.
                    order.add(std::move(stored), std::move(*row[3]), row[5] == "1");
                  });
  return std::move(order).newestFirst();
}

}  // namespace pallimer
