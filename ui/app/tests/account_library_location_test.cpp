// Which folder the account settings sync and which library file they name: the folder of the
// library the process opens, and the file's name only when it is not the default one.
#include <gtest/gtest.h>

#include "ui/app/account_library_location.h"

namespace pallimer {
namespace {

TEST(AccountLibraryLocation, TheFolderOfTheLibraryAndItsNameUnlessDefault) {
  struct Case {
    const char* library;
    const char* syncRoot;
    std::optional<QString> databaseFilename;
  };
  const Case cases[] = {
      {"/home/u/.local/share/GlimmerfoldNotes/notes.vaskmere", "/home/u/.local/share/GlimmerfoldNotes", std::nullopt},
      {"/srv/notes/work.vaskmere", "/srv/notes", QStringLiteral("work.vaskmere")},
      {"/srv/notes/Notes.vaskmere", "/srv/notes", QStringLiteral("Notes.vaskmere")},
      {"/srv/notes/notes.vaskmere.bak", "/srv/notes", QStringLiteral("notes.vaskmere.bak")},
      {"/notes.vaskmere", "/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const AccountLibraryLocation location = AccountLibraryLocation::of(QUrl::fromLocalFile(c.library));
    EXPECT_EQ(location.syncRoot, QUrl::fromLocalFile(c.syncRoot));
    EXPECT_EQ(location.databaseFilename, c.databaseFilename);
  }
}

}  // namespace
}  // namespace pallimer
