/*
 * Splits a library file's URL into its absolute folder and an optional file name.
 */
#include "ui/app/account_library_location.h"

#include <QFileInfo>

namespace pallimer {

AccountLibraryLocation AccountLibraryLocation::of(const QUrl& databaseFile) {
  const QFileInfo file(databaseFile.toLocalFile());
  AccountLibraryLocation location{QUrl::fromLocalFile(file.absolutePath()), std::nullopt};
  // An exact, case-sensitive match: "Notes.vaskmere" is kept as a name.
  if (file.fileName() != QLatin1String("notes.vaskmere")) location.databaseFilename = file.fileName();
  return location;
}

}  // namespace pallimer
