// The notes of a legacy library in the folder of the default library: notes.sqlite3 from the
// earliest prototype, else notes.json. Read off the main thread; touches no store state.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "document/note.h"

namespace pallimer {

// A legacy file exists but cannot be read as notes.
class LegacyImportError : public std::exception {
 public:
  explicit LegacyImportError(const QString& path)
      : message_("The legacy notes file at " + path.toStdString() + " is malformed.") {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct LegacyNotes {
  std::vector<document::Note> notes;
  std::string source;  // "SQLite" or "JSON"
};

// None when the folder holds neither file; throws LegacyImportError for a file that is not notes,
// and a file read error unchanged.
std::optional<LegacyNotes> importedLegacyNotes(const QString& folder);

}  // namespace pallimer
