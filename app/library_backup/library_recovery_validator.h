// Answers two questions about a library database file without changing it: is it a notes library
// this build can open and trust (validate), and which state does it hold (fingerprint). Both read
// on read-only connections of the engine's SQLite of their own, each inside one read transaction,
// close them on every path, and throw LibraryValidationFailure only. The validation checks the
// schema and then the rows on one connection while the engine's integrity walk of the whole
// history runs beside them on another (`library_storage_check.h`); it reports the first failure in
// the order schema, storage, rows, as one connection checking them one after the other would.
//
// The fingerprint is "<catalog hash>:<head commit>": vask_hashof_catalog('WORKING') (40 lower-case
// hex digits) and the first commit_hash of vask_log, or "unborn" when the log is empty. Equal
// fingerprints mean equal working catalogs on equal head commits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

#include "app/library_backup/library_file_reader.h"
#include "app/library_backup/library_validation_failure.h"
#include "document/semantic_document.h"
#include "document/stored_timestamp.h"
#include "document/uuid.h"
#include "platform/async/cancellation.h"

namespace pallimer {

// What the row check of a current library read, for a caller about to load the same rows: it need
// not read and decode them again. Rows that passed their checks arrive in the table's order before
// the outcome is known; a validation that throws leaves them worthless.
class CheckedNotesReceiver {
 public:
  // The values the row check read from a row that passed.
  struct CheckedNote {
    document::Uuid id;
    document::StoredTime createdAt;
    document::StoredTime updatedAt;
    document::SemanticDocument document;
  };
  virtual ~CheckedNotesReceiver() = default;
  // The row (id, document, created_at, updated_at, archived_at, and "1" when updated_at is stored as
  // a blob, which SQL orders after every text) and what the check read from it.
  virtual void checked(const std::vector<LibraryFileReader::Column>& row, CheckedNote note) = 0;
  // After the last row: the working catalog of the read the rows came from, or nothing when it
  // could not be read.
  virtual void readFrom(std::optional<std::string> catalog) = 0;
};

class LibraryRecoveryValidator {
 public:
  LibraryRecoveryValidator() = delete;

  // A cancelled token ends the reading at once with platform::CancelledError: the check of a long
  // history reads the whole file.
  // With a receiver, the notes rows of a current library are handed to it as they pass.
  static ValidatedLibrary validate(const QUrl& url, const platform::CancellationToken& cancel = {},
                                   CheckedNotesReceiver* receiver = nullptr);
  static std::string fingerprint(const QUrl& url);
  // The commits of the file's history, head first, as vask_log yields them.
  static std::vector<std::string> history(const QUrl& url);
  // The head commit a fingerprint names; nothing for a library without commits or a text that
  // is no fingerprint.
  static std::optional<std::string> fingerprintHead(std::string_view fingerprint);
};

}  // namespace pallimer
