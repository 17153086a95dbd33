// Copies the notes of one notes database file into another: every note the target lacks, and this
// device's version of every note both hold differently, in one version commit "Import this
// device’s local notes"; then, where the target's version was the later write, the target's
// version again in a second commit "Resolve imported notes by latest write". The target's history
// shows what this device had and how the two were reconciled; nothing is deleted.
//
// Synchronous on the caller's thread, with connections of its own. The callers keep every other
// writer away from both files for the whole import: the rows are read before the write lock is
// taken. All rows of both files are held in memory and matched through a hash map by lower-case id.
//
// A failure before the first commit leaves the target as it was; a failure in the second leaves
// the first commit in place. The error reported is always the first one raised.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/account_sync/note_merge/account_note_import_failure.h"
#include "app/account_sync/note_merge/account_note_row.h"
#include "app/vaskmere/vaskmere_database.h"

namespace pallimer {

struct AccountNoteImport {
  using Row = AccountNoteRow;
  using Failure = AccountNoteImportFailure;

  static constexpr const char* kImportMessage = "Import this device\u2019s local notes";
  static constexpr const char* kResolveMessage = "Resolve imported notes by latest write";

  // Every row of notes in the order of its id; the first invalid row's error, no partial list.
  static std::vector<Row> rows(Vaskmere& database);
  // INSERT OR REPLACE of the row, its texts as hexadecimal literals so any bytes arrive unchanged.
  static void write(const Row& row, Vaskmere& database);
  // The hash of the last version commit made, absent when nothing differed. Fails with the
  // compatibility check's error (NoteDatabase::Failure), the engine's, malformedRow or the
  // document codec's.
  static std::optional<std::string> importNotes(const std::string& sourcePath, const std::string& targetPath);
};

}  // namespace pallimer
