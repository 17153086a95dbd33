// The one-time import of notes from before the versioned library: its marker in app_metadata, the
// reader of a legacy SQLite notes file, and the check of a library file before it is used.
#include <charconv>
#include <cmath>
#include <filesystem>

#include "app/note_database/note_database.h"
#include "document/semantic_document.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

constexpr std::string_view kSetMarker =
    "INSERT OR REPLACE INTO app_metadata (key, value) VALUES ('legacy_import_completed', 1)";

// A path that cannot be examined counts as missing, since this overload reports through the error
// code instead of throwing.
bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Seconds since 1970 as the legacy file stored them: the whole text a finite decimal number.
std::optional<document::NoteTime> legacySeconds(const std::optional<std::string>& cell) {
  if (!cell || !document::utf8::isValid(*cell)) return std::nullopt;
  double seconds = 0;
  const char* end = cell->data() + cell->size();
  const auto [stop, error] = std::from_chars(cell->data(), end, seconds);
  // Parsing stops at the first character that does not fit, so "12x" is refused by the stop test.
  // from_chars also accepts "inf" and "nan", which only the finite test refuses.
  if (error != std::errc() || stop != end || !std::isfinite(seconds)) return std::nullopt;
  // Rounded, not cut, because a decimal fraction is seldom exact in a double; "1700000000.25"
  // gives 1700000000250000. The range test has to precede the cast below, as converting a double
  // too large for the integer is undefined.
  const double micros = std::round(seconds * 1e6);
  if (std::abs(micros) > 9.2e18) return std::nullopt;  // beyond what a NoteTime holds
  return document::NoteTime(std::chrono::microseconds(static_cast<std::int64_t>(micros)));
}

std::optional<document::Note> legacyNote(const NoteDatabase::Row& row) {
  if (row.size() < 4) return std::nullopt;
  if (!row[0] || !row[1] || !document::utf8::isValid(*row[0]) || !document::utf8::isValid(*row[1])) {
    return std::nullopt;
  }
  const auto id = document::Uuid::parse(*row[0]);
  const auto createdAt = legacySeconds(row[2]);
  const auto updatedAt = legacySeconds(row[3]);
  if (!id || !createdAt || !updatedAt) return std::nullopt;
  return document::Note{*id, document::SemanticDocument::legacy(*row[1], *id), *createdAt, *updatedAt};
}

}  // namespace

bool NoteDatabase::hasCompletedLegacyImport() {
  requireCurrentSchema();
  const auto rows = run("SELECT value FROM app_metadata WHERE key = 'legacy_import_completed'");
  return !rows.empty() && !rows.front().empty() && rows.front().front() == "1";
}

std::optional<std::string> NoteDatabase::commitInitialContents(const std::vector<document::Note>& notes,
                                                               const std::vector<document::Note>& previous,
                                                               std::string_view message) {
  std::optional<std::string> hash;
  inWriteTransaction([&] {
    syncUnlocked(notes, previous);
    // Set before the test for changes, so the marker goes into the same commit as the notes.
    run(kSetMarker);
    if (hasUncommittedChanges()) hash = db_->commit(message, true);
  });
  return hash;
}

void NoteDatabase::markLegacyImportCompletedForRecovery() {
  inWriteTransaction([&] {
    // The check runs under the write lock and also requires the current schema; a marker already
    // set is not written again.
    if (!hasCompletedLegacyImport()) run(kSetMarker);
  });
}

std::optional<std::vector<document::Note>> NoteDatabase::importLegacySQLite(const std::string& path) {
  if (!fileExists(path)) return std::nullopt;
  try {
    const auto db = Vaskmere::openReadOnly(path);
    std::vector<document::Note> notes;
    for (const Row& row : runBound(*db, "SELECT id, text, created_at, updated_at FROM notes", {})) {
      auto note = legacyNote(row);
      if (!note) return std::nullopt;  // the file is taken whole or not at all
      notes.push_back(std::move(*note));
    }
    // An empty table gives an empty list, which differs from the absent result of a file that
    // could not be read.
    return notes;
  } catch (const Vaskmere::Error&) {
    return std::nullopt;
  } catch (const Failure&) {
    return std::nullopt;
  }
}

// Uses the reader constructor, which migrates nothing. A newer version is refused, the current one
// must match the exact layout, and an older one needs only the columns an upgrade reads.
void NoteDatabase::validateCompatibleExisting(const std::string& path) {
  if (!fileExists(path)) throw Failure(Failure::Sql{"missing incoming database"});
  NoteDatabase reader(Vaskmere::openReadOnly(path), path);
  const std::int64_t version = reader.schemaVersion();
  if (version > kSupportedNotesSchemaVersion) throw Failure(Failure::UnsupportedSchema{version});
  if (version == kSupportedNotesSchemaVersion) {
    reader.validateCurrentNotesSchema();
  } else {
    // LIMIT 0 returns no row, yet preparing the statement still fails when the table or one of the
    // columns is missing.
    reader.run("SELECT id, text, created_at, updated_at FROM notes LIMIT 0");
  }
}

}  // namespace pallimer
