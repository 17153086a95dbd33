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
//
// Lifecycle: archive, retire and restore each make one transaction with at most one engine commit.
// Retire and restore read committed history first on reader connections of their own (a new
// connection on the same file, no author, no migration, closed after one read) and re-check the
// head once BEGIN IMMEDIATE holds the write lock, three attempts in all.
//
// History reads that need the version-1 text column run on a scratch copy of the library in a
// private folder of the process (see scratchFolder()); the copy is removed when the read ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QUrl>

#include "app/library_backup/library_backup_copy.h"
#include "app/note_database/history_read_control.h"
#include "app/note_database/kept_statements.h"
#include "app/note_database/note_commit.h"
#include "app/library_backup/note_database_failure.h"
#include "app/note_database/note_retirement.h"
#include "app/note_database/note_version.h"
#include "app/vaskmere/vaskmere_database.h"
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
  // The connection, for callers that drive it themselves and may close it: the statements kept on
  // it are finalized first (and prepared again when next needed).
  Vaskmere& db();

  // Live notes (archived_at NULL), most recently updated first (stored texts compared as text).
  std::vector<document::Note> loadNotes();
  // Every note, archived ones included, in the same order.
  std::vector<document::Note> loadAllNotes();
  // As loadNotes and loadAllNotes, reading only the rows of ids (by primary key, each id in its
  // stored upper-case form or in lower case).
  std::vector<document::Note> loadNotes(const std::vector<document::Uuid>& ids);
  std::vector<document::Note> loadAllNotes(const std::vector<document::Uuid>& ids);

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
  // The hash of the working catalog (vask_hashof_catalog('WORKING')): equal hashes, equal rows.
  std::string workingCatalog();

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

  // Note history (note_history.cpp, scratch_copy.cpp).
  // The folder of this process's scratch copies: made once with mode 0700 under the temporary
  // directory, removed at exit. A copy holds the whole library, so it stays out of the shared one.
  static std::string scratchFolder();
  // A new scratch copy of this library ("PallimerLegacy-<UUID>.vaskmere" in scratchFolder()),
  // commits included; the caller owns and removes it (removeScratchCopy). A failure leaves no file.
  std::string historySnapshot();
  // Removes a scratch copy with the files the engine keeps beside it; failures are ignored.
  static void removeScratchCopy(const std::string& location);
  // Every recorded state of the note, one per commit that recorded it, the head's commit first
  // (log order; commits the log does not list last). Versions of the version-1 layout come from
  // its text column, read on a scratch copy.
  std::vector<NoteVersion> history(const document::Uuid& id);

  // Lifecycle (note_lifecycle.cpp). Ids may repeat; each is handled once, in first-seen order.
  // Sets archived_at on the live notes among ids; false when none was live. Every id must have a
  // row, else missingLifecycleTarget and nothing changes.
  bool archive(const std::vector<document::Uuid>& ids, std::string_view message);
  // Deletes the blank live notes whose committed history never held content, archives the blank
  // ones whose history did, and skips every other id.
  NoteRetirement retire(const std::vector<document::Uuid>& ids, std::string_view message);
  // Clears archived_at on the archived notes among ids; a note archived blank gets the last
  // document with content from history back, with a new updated_at. False when none was archived.
  bool restore(const std::vector<document::Uuid>& ids, std::string_view message);
  // The newest document in committed history that is not editable or has visible text.
  std::optional<document::SemanticDocument> lastNonEmptyDocument(const document::Uuid& id);

  // Reader connections of the lifecycle operations: a new connection on `path`. Replaceable so
  // that a test can make another connection commit between the history pre-read and the lock.
  using ReaderOpener = std::function<std::unique_ptr<Vaskmere>(const std::string& path)>;
  void setReaderOpener(ReaderOpener opener) { readerOpener_ = std::move(opener); }

  // Archived notes (archived_notes.cpp): latest archived_at first, ties by id; no fallback filled.
  std::vector<document::ArchivedNote> archivedNotes(const std::unordered_set<document::Uuid>& excluding);
  // For each id, the document with content of the commit nearest the head of the copy's log that
  // recorded one; ids without one are absent. Read from the notes' changes along the history
  // (HistoryChanges), not from every row of every commit. Reads the scratch copy made by historySnapshot() and never removes it. With a control,
  // the read can be cancelled at any moment (platform::CancelledError, or the interrupted
  // statement's failure), and the control is finished on every path.
  static std::unordered_map<document::Uuid, document::SemanticDocument> fallbackDocuments(
      const std::vector<document::Uuid>& ids, const std::string& snapshot, HistoryReadControl* control);

  // Library snapshot (library_snapshot.cpp): validates the live library, then copies it with the
  // online backup into `destination`, which must not exist yet. Throws LibraryBackupFailure
  // (unsafePath), LibrarySnapshotSourceFailure, Failure::Sqlite and the validator's failures.
  LibrarySnapshot recoverySnapshot(const QUrl& destination);

  // Compaction (library_compaction.cpp): the engine's collection of this file (vask_gc), which
  // rewrites it without the chunks nothing reaches. Outside a transaction only; fails as the engine
  // does (busy while another connection writes or is in a call), leaving the file as it was.
  void collectGarbage();

 private:
  friend class NoteDatabaseWorker;
  using Binding = std::optional<std::string>;  // a text, or NULL
  // A reader on a connection of its own: no author, no transaction, no migration.
  NoteDatabase(std::unique_ptr<Vaskmere> db, std::string path) : path_(std::move(path)), db_(std::move(db)) {}
  struct ArchivedCandidate;
  class LegacyScratch;
  class HistoryChanges;
  // The last document with content of one blank candidate, absent when history holds none.
  struct HistoricalFallback {
    std::optional<document::SemanticDocument> document;
  };
  using FallbackMap = std::unordered_map<document::Uuid, HistoricalFallback>;

  // Statement runner (statement_runner.cpp): one statement, its parameters bound in order.
  static std::vector<Row> runBound(Vaskmere& db, std::string_view sql, const std::vector<Binding>& bindings);
  // As runBound, handing each row to visit as it is read, for reads too large to hold at once.
  static void forEachRowBound(Vaskmere& db, std::string_view sql, const std::vector<Binding>& bindings,
                              const std::function<void(Row&&)>& visit);
  // Binds the parameters of a prepared statement, steps it to its end and hands each row to visit.
  static void stepBound(Vaskmere& db, sqlite3_stmt* statement, const std::vector<Binding>& bindings,
                        const std::function<void(Row&&)>& visit);
  std::vector<Row> runData(std::string_view sql, const std::vector<std::string>& texts = {});
  // As runData, each cell as text: absent for NULL and for bytes that are not UTF-8.
  std::vector<Row> run(std::string_view sql, const std::vector<std::string>& texts = {});
  // As run, on a statement kept prepared for the connection's life: for the checks of every call.
  std::vector<Row> runKept(std::string_view sql);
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
  // The text of id as its row of notes holds it: ids are written upper case, but a row written by
  // hand may hold any case, which the reader takes as the same id. The upper-case form when no row
  // holds the id. Every statement that picks a note's row by its id binds this text.
  std::string storedIDText(const document::Uuid& id);
  // What storedIDText reads, bound to the id's upper-case and lower-case forms: every case form of
  // an id sorts between those two, so the key's range between them holds the row.
  static constexpr std::string_view kStoredIDQuery =
      "SELECT id FROM notes WHERE id BETWEEN ?1 AND ?2 AND upper(id) = ?1 LIMIT 1";
  // Runs `select` (ending in WHERE or AND) with the condition that picks the rows of ids by key,
  // then `rest`, instead of reading the whole table: every row read costs a hash check of its
  // document. Each id is bound in its stored form; long lists run in groups of ids, so rows come
  // in order within a group only.
  std::vector<Row> runAmongIDs(std::string_view select, const std::vector<document::Uuid>& ids,
                               std::string_view rest = {});
  // Every note, most recently updated first, with whether it is live: one read for a caller that
  // needs both the live notes and all of them.
  struct StoredNote {
    document::Note note;
    bool live = false;
  };
  std::vector<StoredNote> loadStoredNotes();
  // Stored notes taken in the table's order, handed back as ORDER BY updated_at DESC orders them:
  // the stored texts compared bytewise, a blob after every text, ties in the order taken, as SQLite's
  // sorter keeps them (the store's stable sort by creation date keeps them among equal dates).
  class StoredNoteOrder {
   public:
    void add(StoredNote stored, std::string updatedAt, bool blobUpdatedAt);
    std::vector<StoredNote> newestFirst() &&;

   private:
    struct Entry {
      StoredNote stored;
      bool blobUpdatedAt = false;
      std::string updatedAt;
    };
    std::vector<Entry> entries_;
  };

  // Schema (notes_schema.cpp).
  void requireCurrentSchema();
  void validateCurrentNotesSchema();
  void migrateSchema();
  void upgradeVersionOneNotes();
  // Archived notes (legacy_archives.cpp).
  std::vector<ArchivedCandidate> recoverLegacyArchives();

  // A version-1 text as a document: legacy() of valid UTF-8, else an opaque document of version 0
  // keeping the bytes.
  static document::SemanticDocument legacyDocument(const std::string& bytes, const document::Uuid& id);
  // Takes a scratch copy, prepares it and runs body on it; the copy is removed on every path.
  void withLegacyScratch(const std::function<void(LegacyScratch&)>& body);

  // Lifecycle helpers (note_lifecycle.cpp).
  std::unique_ptr<NoteDatabase> openReader();
  std::optional<std::string> readHead();
  static std::vector<document::Uuid> readIDs(const std::vector<Row>& rows);
  void requireLifecycleTargets(const std::vector<document::Uuid>& request);
  std::vector<document::Uuid> candidates(const std::optional<std::unordered_set<document::Uuid>>& ids, bool archived,
                                         const std::unordered_set<document::Uuid>& excluding);
  template <typename Result>
  Result withBlankHistoryTransaction(const std::optional<std::unordered_set<document::Uuid>>& ids, bool archived,
                                     const std::unordered_set<document::Uuid>& excluding,
                                     const std::function<Result(const FallbackMap&)>& step);
  NoteRetirement retireUnlocked(const std::vector<document::Uuid>& ids, std::string_view message,
                                const FallbackMap& history);
  static std::vector<document::Uuid> unique(const std::vector<document::Uuid>& ids);

  std::string path_;
  std::unique_ptr<Vaskmere> db_;
  ReaderOpener readerOpener_;
  KeptStatements kept_;  // after db_: finalized before the connection closes
};

}  // namespace pallimer
