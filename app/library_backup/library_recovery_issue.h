// What the note store publishes when its library cannot be used: the failed file, why it failed,
// and the incident that every later proposal, restore and report of this failure names.
#pragma once

#include <QUrl>

#include "app/library_backup/library_failure_diagnosis.h"
#include "document/uuid.h"

namespace pallimer {

struct LibraryRecoveryIssue {
  document::Uuid id;  // the incident
  QUrl databaseURL;
  LibraryFailureDiagnosis diagnosis = LibraryFailureDiagnosis::unknown();

  bool operator==(const LibraryRecoveryIssue&) const = default;
};

}  // namespace pallimer
