// What a capture publishes and a lookup finds, and what a snapshot operation hands a capture.
#pragma once

#include <string>

#include <QUrl>

#include "app/library_backup/library_backup_metadata.h"
#include "app/library_backup/library_validation_failure.h"

namespace pallimer {

struct LibraryBackupCopy {
  QUrl databaseURL;  // <root>/<storage key>/notes.vaskmere
  LibraryBackupMetadata metadata;
  ValidatedLibrary validation;
};

struct LibrarySnapshot {
  QUrl sourceURL;           // the live database file that was copied
  std::string fingerprint;  // the fingerprint of the copy
};

}  // namespace pallimer
