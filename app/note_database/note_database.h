// One notes library: a database file of the storage engine holding the tables notes (one row per
// note) and app_metadata, under version control, on one Vaskmere connection. Opening sets the
// commit author and brings the schema to version 2 inside one write transaction; every note
// operation then checks that version and the exact version-2 layout of notes first.
//
// Stored forms: note ids as upper-case canonical UUID text, timestamps as internet date-time in
// UTC with whole seconds ("2024-05-06T07:08:09Z"; fractions are dropped), documents as canonical
// JSON. Write transactions begin with BEGIN IMMEDIATE, make at most one engine commit, end with
// COMMIT only while the connection is still inside a transaction (an engine commit may have ended
// it), and on failure ROLLBACK (its own failure dropped) and throw the first error.
//
// Errors: NoteDatabase::Failure for everything run through the statement runner; the wrapper's
// Vaskmere::Error from opening and from its own calls; document::SemanticDocumentError from the
// codec, thrown unchanged. No lock: the worker serialises every call on one connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/note_database/note_commit.h"
#include "app/note_database/note_database_failure.h"
#include "app/vaskmere/vaskmere.h"
#include "document/note.h"

namespace pallimer {

class NoteDatabase {
 public:
  using Failure = NoteDatabaseFailure;
  // One row of a statement: each column's bytes (numbers in their text form), absent for NULL.
  using Row = std::vector<std::optional<std::string>>;

  // Author of every commit made on a note database's connection.
  static constexpr std::string_view kAuthorName = "Pallimer";
  static constexpr std::string_view kAuthorEmail = "pallimer@localhost";

  // Opens the file (creating it when missing), sets the commit author and migrates the schema in
  // one write transaction. On failure nothing of the transaction stays and the connection closes.
  explicit NoteDatabase(std::string path);

  const std::string& path() const { return path_; }
  Vaskmere& db() { return *db_; }

  // Live notes (archived_at NULL), most recently updated first (stored texts compared as text).
  std::vector<document::Note> loadNotes();
  // Every note, archived ones included, in the same order.
  std::vector<document::Note> loadAllNotes();

  // Writes the notes of `notes` that are new or differ from their entry in `previous`, upserting
  // them (an existing row keeps created_at and archived_at); deletes nothing. Runs no statement
  // when nothing changed. Must run inside the caller's BEGIN IMMEDIATE transaction; a failure
  // leaves the statements already run to the caller's ROLLBACK. A stored document that cannot be
  // edited is only "overwritten" by the same bytes: else opaqueDocumentConflict, before any write.
  void syncUnlocked(const std::vector<document::Note>& notes, const std::vector<document::Note>& previous);

  // One engine commit of all pending changes under the message; absent when nothing changed.
  std::optional<std::string> commitIfChanged(std::string_view message);

  // The engine's kind ("prolly" or "orig") and version; "unknown" when the query gives nothing.
  std::string engine();
  std::string version();

  // Schema (notes_schema.cpp).
  // Whether vask_status lists any change: false only when its count reads exactly "0".
  bool hasUncommittedChanges();
  // 0 without app_metadata; else the positive integer schema_version (invalidSchemaVersion when
  // missing, duplicated, not stored as an integer or not positive).
  std::int64_t schemaVersion();

  // Legacy data (legacy_data.cpp).
  bool hasCompletedLegacyImport();
  // Writes the notes that differ from `previous`, sets the import marker and commits both in one
  // transaction; the new commit's hash, or absent when nothing changed.
  std::optional<std::string> commitInitialContents(const std::vector<document::Note>& notes,
                                                   const std::vector<document::Note>& previous,
                                                   std::string_view message);
  // Sets the marker on a restored library, uncommitted.
  void markLegacyImportCompletedForRecovery();
  // The notes of a legacy SQLite notes file, all or none: absent when the file is missing or any
  // row cannot be read. Opens the file read-only and changes nothing.
  static std::optional<std::vector<document::Note>> importLegacySQLite(const std::string& path);
  // Returns when the file is a notes library of a version this application opens; throws
  // otherwise. Opens the file read-only and changes nothing.
  static void validateCompatibleExisting(const std::string& path);

  // Commit log (commit_log.cpp): the newest `limit` commits of vask_log; negative means all.
  std::vector<NoteCommit> log(std::int64_t limit);

 private:
  friend class NoteDatabaseWorker;
  using Binding = std::optional<std::string>;  // a text, or NULL
  // A reader on a connection of its own: no author, no transaction, no migration.
  NoteDatabase(std::unique_ptr<Vaskmere> db, std::string path) : path_(std::move(path)), db_(std::move(db)) {}
  struct ArchivedCandidate;

  // Statement runner (statement_runner.cpp): one statement, its parameters bound in order.
  static std::vector<Row> runBound(Vaskmere& db, std::string_view sql, const std::vector<Binding>& bindings);
  std::vector<Row> runData(std::string_view sql, const std::vector<std::string>& texts = {});
  // As runData, each cell as text: absent for NULL and for bytes that are not UTF-8.
  std::vector<Row> run(std::string_view sql, const std::vector<std::string>& texts = {});
  // Runs body inside BEGIN IMMEDIATE ... COMMIT, rolling back and rethrowing on failure.
  void inWriteTransaction(const std::function<void()>& body);
  bool isInsideTransaction() const;
  // The writing half of syncUnlocked, for a caller that found the changed notes itself.
  void writeChangedNotes(const std::vector<const document::Note*>& changed);

  // Rows (note_rows.cpp).
  static document::Note noteFrom(const Row& row);
  static document::Uuid uuid(const std::optional<std::string>& bytes, std::string_view label);
  static document::NoteTime date(const std::optional<std::string>& bytes, std::string_view label);
  static std::string iso(document::NoteTime time);
  static std::string canonicalJSON(const document::SemanticDocument& document);
  std::vector<document::Note> loadRows(std::string_view sql);
  // Every note, most recently updated first, with whether it is live: one read for a caller that
  // needs both the live notes and all of them.
  struct StoredNote {
    document::Note note;
    bool live = false;
  };
  std::vector<StoredNote> loadStoredNotes();

  // Schema (notes_schema.cpp).
  void requireCurrentSchema();
  void validateCurrentNotesSchema();
  void migrateSchema();
  void upgradeVersionOneNotes();
  // Archived notes (legacy_archives.cpp).
  std::vector<ArchivedCandidate> recoverLegacyArchives();

  std::string path_;
  std::unique_ptr<Vaskmere> db_;
};

}  // namespace pallimer
