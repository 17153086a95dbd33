// Where the account settings keep the library's sync state: the folder of the library file, and
// the file's name unless it is the default "notes.vaskmere".
#pragma once

#include <optional>

#include <QString>
#include <QUrl>

namespace pallimer {

struct AccountLibraryLocation {
  QUrl syncRoot;
  std::optional<QString> databaseFilename;

  static AccountLibraryLocation of(const QUrl& databaseFile);
};

}  // namespace pallimer
