// The results of validating a library file: what a valid one holds, and why an invalid one failed.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include <QUrl>

#include "app/library_backup/library_failure_diagnosis.h"
#include "app/library_backup/note_database_failure.h"
#include "document/semantic_document_error.h"

namespace pallimer {

struct ValidatedLibrary {
  std::int64_t schemaVersion = 0;  // 1 or 2; 0 for a file without app_metadata
  std::int64_t noteCount = 0;      // archived notes included
  std::int64_t archivedCount = 0;
  std::vector<std::string> commitHashes;  // as the log yields them, the head first

  bool operator==(const ValidatedLibrary&) const = default;
};

// A library file with its digest, fingerprint and validation, ready to be installed by a restore.
struct LibraryRecoveryFile {
  QUrl databaseURL;
  std::string digest;
  std::string fingerprint;
  ValidatedLibrary validation;
};

class LibraryValidationFailure : public std::exception {
 public:
  // None for the checks that find a wrong value; the SQL failure (NoteDatabaseFailure's sqlite
  // case); the document codec's error; or any other error that reached the validator.
  using Cause = std::variant<std::monostate, NoteDatabaseFailure, document::SemanticDocumentError, std::exception_ptr>;

  explicit LibraryValidationFailure(LibraryFailureDiagnosis diagnosis, Cause cause = {})
      : diagnosis_(diagnosis), cause_(std::move(cause)), text_("library validation failed: " + diagnosis_.text()) {}

  const LibraryFailureDiagnosis& diagnosis() const noexcept { return diagnosis_; }
  const Cause& cause() const noexcept { return cause_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  LibraryFailureDiagnosis diagnosis_;
  Cause cause_;
  std::string text_;
};

}  // namespace pallimer
