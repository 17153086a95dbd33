// A note that a version-1 library archived by deleting it, found again in the engine's history
// by the upgrade to version 2 and reinserted as an archived row.
#pragma once

#include <string>

#include "app/note_database/note_database.h"

namespace pallimer {

struct NoteDatabase::ArchivedCandidate {
  document::Uuid id;
  std::string hash;     // the commit that removed the row
  std::string date;     // that commit's time in the stored internet date-time form
  std::string created;  // the removed row's created_at text, unchanged
  std::string updated;  // the removed row's updated_at text, unchanged
  document::Note note;  // the removed row with its text as a legacy document
};

}  // namespace pallimer
