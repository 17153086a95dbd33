// The notes schema: deciding a file's version, checking the version-2 layout, and bringing a new
// or version-1 file to version 2.
//
// Version 0: no app_metadata (a new file, or a version-1 file from before it existed).
// Version 1: notes(id, text, created_at, updated_at), plain text, timestamps in any stored form.
// Version 2: the tables below. Versions above 2 are refused.
#include <charconv>
#include <unordered_set>

#include "app/note_database/archived_candidate.h"
#include "app/note_database/note_database.h"
#include "document/semantic_document.h"
#include "document/stored_timestamp.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

constexpr std::string_view kCreateNotes =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL, archived_at TEXT)";
constexpr std::string_view kCreateMetadata =
    "CREATE TABLE IF NOT EXISTS app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL)";
constexpr std::string_view kUpgradeCommitMessage = "Migrate notes schema to version 2";
constexpr std::string_view kUnsupportedLayout =
    "schema version 2 has an unsupported notes layout; recreate this disposable development store";

// pragma_table_info of the version-2 notes table: name, type, notnull, pk.
const std::vector<std::vector<std::optional<std::string>>> kCurrentLayout = {
    {"id", "TEXT", "1", "1"},         {"document", "TEXT", "1", "0"},    {"created_at", "TEXT", "1", "0"},
    {"updated_at", "TEXT", "1", "0"}, {"archived_at", "TEXT", "0", "0"},
};

const std::unordered_set<std::string> kVersionOneColumns = {"id", "text", "created_at", "updated_at"};

// A decimal integer of the signed 64-bit range: an optional sign, then digits only.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool NoteDatabase::hasUncommittedChanges() {
  const auto rows = run("SELECT count(*) FROM vask_status");
  return rows.empty() || rows.front().empty() || rows.front().front() != "0";
}

std::int64_t NoteDatabase::schemaVersion() {
  // Kept prepared: every note operation checks the schema first.
  if (runKept("SELECT name FROM sqlite_schema WHERE name = 'app_metadata'").empty()) return 0;
  const auto rows = runKept("SELECT value, typeof(value) FROM app_metadata WHERE key = 'schema_version'");
  const Failure invalid = Failure::InvalidSchemaVersion{};
  if (rows.size() != 1 || rows.front().size() < 2) throw invalid;
  const auto& value = rows.front()[0];
  const auto& type = rows.front()[1];
  if (!value || type != "integer") throw invalid;
  const auto version = decimalInteger(*value);
  if (!version || *version <= 0) throw invalid;
  return *version;
}

void NoteDatabase::validateCurrentNotesSchema() {
  if (runKept("SELECT name, type, \"notnull\", pk FROM pragma_table_info('notes')") != kCurrentLayout) {
    throw Failure(Failure::Sql{std::string(kUnsupportedLayout)});
  }
}

void NoteDatabase::requireCurrentSchema() {
  if (const auto version = schemaVersion(); version != kSupportedNotesSchemaVersion) {
    throw Failure(Failure::UnsupportedSchema{version});
  }
  validateCurrentNotesSchema();
}

void NoteDatabase::migrateSchema() {
  const std::int64_t version = schemaVersion();
  if (version > kSupportedNotesSchemaVersion) throw Failure(Failure::UnsupportedSchema{version});
  if (version == kSupportedNotesSchemaVersion) {
    validateCurrentNotesSchema();
    return;
  }
  const bool hadUncommittedChanges = hasUncommittedChanges();
  std::unordered_set<std::string> columns;
  for (const auto& row : run("SELECT name FROM pragma_table_info('notes')")) {
    if (!row.empty() && row.front()) columns.insert(*row.front());
  }
  std::size_t versionOneColumns = 0;
  for (const auto& name : kVersionOneColumns) versionOneColumns += columns.count(name);
  if (versionOneColumns == kVersionOneColumns.size()) {
    if (columns.size() > kVersionOneColumns.size()) {
      throw Failure(Failure::Sql{"legacy notes table has unsupported columns"});
    }
    upgradeVersionOneNotes();
  } else if (columns.empty()) {
    run(kCreateNotes);
  } else {
    throw Failure(Failure::Sql{"legacy notes table is missing required columns"});
  }
  if (version == 0) {
    run(kCreateMetadata);
    run("INSERT INTO app_metadata (key, value) VALUES ('schema_version', 2)");
  } else {
    run("UPDATE app_metadata SET value = 2 WHERE key = 'schema_version'");
  }
  validateCurrentNotesSchema();
  // A file with changes of its own keeps the upgrade beside them, for the next commit.
  if (!hadUncommittedChanges) db_->commit(kUpgradeCommitMessage, true);
}

void NoteDatabase::upgradeVersionOneNotes() {
  const std::vector<ArchivedCandidate> archived = recoverLegacyArchives();
  std::unordered_set<document::Uuid> liveIDs;
  for (const auto& row : run("SELECT id FROM notes")) {
    if (row.empty() || !row.front()) continue;
    if (const auto id = document::Uuid::parse(document::utf8::repaired(*row.front()))) liveIDs.insert(*id);
  }
  run("CREATE TABLE notes_semantic (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL, archived_at TEXT)");
  for (const auto& row : runData("SELECT id, text, created_at, updated_at FROM notes")) {
    if (row.size() < 4) throw NoteDatabaseFailure::malformedRow("legacy notes row");
    for (const auto& cell : row) {
      if (!cell || !document::utf8::isValid(*cell)) throw NoteDatabaseFailure::malformedRow("legacy notes row");
    }
    const auto id = document::Uuid::parse(*row[0]);
    if (!id) throw NoteDatabaseFailure::malformedRow("legacy notes row");
    // The parsed times only test the texts; the texts themselves are kept as they were.
    if (!document::parseTimestamp(*row[2]) || !document::parseTimestamp(*row[3])) {
      throw NoteDatabaseFailure::malformedRow("legacy note timestamp");
    }
    runData("INSERT INTO notes_semantic (id, document, created_at, updated_at, archived_at) VALUES (?, ?, ?, ?, NULL)",
            {id->upperText(), canonicalJSON(document::SemanticDocument::legacy(*row[1], *id)), *row[2], *row[3]});
  }
  // A note live in the version-1 table is never also brought back from history.
  for (const auto& candidate : archived) {
    if (liveIDs.contains(candidate.id)) continue;
    runData("INSERT INTO notes_semantic (id, document, created_at, updated_at, archived_at) VALUES (?, ?, ?, ?, ?)",
            {candidate.id.upperText(), canonicalJSON(candidate.note.document), candidate.created, candidate.updated,
             candidate.date});
  }
  run("DROP TABLE notes");
  run("ALTER TABLE notes_semantic RENAME TO notes");
}

}  // namespace pallimer
