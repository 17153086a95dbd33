// Opening a library, saving the notes that changed, committing, and the engine's label pieces.
#include "app/note_database/note_database.h"

#include <unordered_map>

#include "document/semantic_document_codec.h"

namespace pallimer {
namespace {

constexpr std::string_view kUnknown = "unknown";

std::string firstCellOr(const std::vector<NoteDatabase::Row>& rows, std::string_view fallback) {
  if (rows.empty() || rows.front().empty() || !rows.front().front()) return std::string(fallback);
  return *rows.front().front();
}

}  // namespace

NoteDatabase::NoteDatabase(std::string path) : path_(std::move(path)), db_(std::make_unique<Vaskmere>(path_)) {
  // The author lasts as long as the connection and writes nothing to the file.
  db_->execute("SELECT vask_config('user.name', '" + std::string(kAuthorName) + "')");
  db_->execute("SELECT vask_config('user.email', '" + std::string(kAuthorEmail) + "')");
  // SQLite opens a file it may not write read-only without a word, and the engine's BEGIN
  // IMMEDIATE does not refuse such a connection: a library that no save could reach would open.
  if (sqlite3_db_readonly(db_->handle(), "main") == 1) {
    throw Failure(Failure::Sqlite{SQLITE_READONLY, "attempt to write a readonly database"});
  }
  inWriteTransaction([this] { migrateSchema(); });
}

void NoteDatabase::syncUnlocked(const std::vector<document::Note>& notes, const std::vector<document::Note>& previous) {
  std::unordered_map<document::Uuid, const document::Note*> previousByID;
  previousByID.reserve(previous.size());
  for (const auto& note : previous) previousByID.emplace(note.id, &note);
  std::vector<const document::Note*> changed;
  for (const auto& note : notes) {
    const auto found = previousByID.find(note.id);
    if (found == previousByID.end() || !(*found->second == note)) changed.push_back(&note);
  }
  writeChangedNotes(changed);
}

void NoteDatabase::writeChangedNotes(const std::vector<const document::Note*>& changed) {
  if (changed.empty()) return;
  requireCurrentSchema();

  // Every note is checked before any is written, so a conflict writes nothing of the call.
  std::unordered_map<document::Uuid, std::string> storedIDs;
  for (const document::Note* note : changed) {
    constexpr std::string_view kStoredDocument = "SELECT document FROM notes WHERE id = ?";
    std::string id = note->id.upperText();
    auto rows = runBound(*db_, kStoredDocument, {id});
    // A row written in another case is updated, never joined by a second row of the same note.
    if (rows.empty()) {
      id = storedIDText(note->id);
      if (id != note->id.upperText()) rows = runBound(*db_, kStoredDocument, {id});
    }
    storedIDs.emplace(note->id, id);
    if (rows.empty() || rows.front().empty() || !rows.front().front()) continue;
    const std::string& stored = *rows.front().front();
    auto decoded = document::SemanticDocumentCodec::decodeStored(stored);
    if (!decoded) throw decoded.error();
    if (decoded->isEditable()) continue;
    auto encoded = document::SemanticDocumentCodec::encodeNew(note->document);
    if (!encoded) throw encoded.error();
    if (*encoded != stored) throw Failure(Failure::OpaqueDocumentConflict{note->id});
  }
  for (const document::Note* note : changed) {
    runBound(*db_,
             "INSERT INTO notes (id, document, created_at, updated_at, archived_at) VALUES (?, ?, ?, ?, NULL) "
             "ON CONFLICT(id) DO UPDATE SET document = excluded.document, updated_at = excluded.updated_at",
             {storedIDs.at(note->id), canonicalJSON(note->document), iso(note->createdAt), iso(note->updatedAt)});
  }
}

std::optional<std::string> NoteDatabase::commitIfChanged(std::string_view message) {
  std::optional<std::string> hash;
  inWriteTransaction([&] {
    requireCurrentSchema();
    if (hasUncommittedChanges()) hash = db_->commit(message, true);
  });
  return hash;
}

std::string NoteDatabase::engine() {
  try {
    return firstCellOr(run("SELECT vaskmere_engine()"), kUnknown);
  } catch (const Failure&) {
    return std::string(kUnknown);
  }
}

std::string NoteDatabase::workingCatalog() { return firstCellOr(run("SELECT vask_hashof_catalog('WORKING')"), ""); }

std::string NoteDatabase::version() {
  try {
    return firstCellOr(run("SELECT vask_version()"), kUnknown);
  } catch (const Failure&) {
    return std::string(kUnknown);
  }
}

}  // namespace pallimer
