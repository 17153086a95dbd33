/*
 * Checks how NoteStore picks its library file from the command line and what a new store does with
 * that choice. explicitDatabaseURL gives a url, nothing when the option is not recognised, or a
 * DatabasePathError when it is malformed; defaultDatabaseURL turns the last two into a file in the
 * application folders. The start-up tests then watch the fake's count of opens, the engine label
 * and the archive context.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;

// Nullopt means that no option was recognised, while a DatabasePathError passes through to the
// caller.
std::optional<QString> pathOf(const QStringList& arguments) {
  const auto url = NoteStore::explicitDatabaseURL(arguments);
  if (!url) return std::nullopt;
  return url->toLocalFile();
}

TEST(NoteStoreCommandLine, ReadsTheDatabaseOptionAsTwoArguments) {
  QTemporaryDir folder;
  struct Case {
    QStringList arguments;
    std::optional<QString> path;
  };
  // The value must be an argument of its own: the form with an equals sign counts as no option at
  // all. Paths come back absolute and cleaned, so /tmp/x/../a.vaskmere becomes /tmp/a.vaskmere and
  // a relative path starts from the current folder.
  const Case cases[] = {
      {{"app", "--database", "/tmp/a.vaskmere"}, "/tmp/a.vaskmere"},
      {{"app"}, std::nullopt},
      {{"app", "--database=/tmp/a.vaskmere"}, std::nullopt},
      {{"app", "--database", "/tmp/x/../a.vaskmere"}, "/tmp/a.vaskmere"},
      {{"app", "--database", "notes/a.vaskmere"}, QDir::current().absoluteFilePath("notes/a.vaskmere")},
  };
  for (const Case& c : cases) EXPECT_EQ(pathOf(c.arguments), c.path) << c.arguments.join(' ').toStdString();
}

TEST(NoteStoreCommandLine, RefusesMalformedOptions) {
  QTemporaryDir folder;
  // QTemporaryDir creates the folder on disk, so the last case names an existing directory,
  // without the trailing slash that gives away the earlier one.
  const QString directory = folder.path();
  const QStringList cases[] = {
      {"app", "--database", "/tmp/a.vaskmere", "--database", "/tmp/b.vaskmere"},
      {"app", "--database"},
      {"app", "--database", ""},
      {"app", "--database", "--other"},
      {"app", "--database", QString("/tmp/a") + QChar(u'\0') + "b"},
      {"app", "--database", "C:\\notes.vaskmere"},
      {"app", "--database", "/tmp/folder/"},
      {"app", "--database", "/"},
      {"app", "--database", "/tmp/AccountSync"},
      {"app", "--database", directory},
  };
  for (const QStringList& arguments : cases) {
    EXPECT_THROW(NoteStore::explicitDatabaseURL(arguments), NoteStore::DatabasePathError)
        << arguments.join(' ').toStdString();
  }
}

TEST(NoteStoreCommandLine, DefaultLibraryLivesUnderApplicationSupportOrTemporary) {
  QTemporaryDir support, temporary;
  const platform::ApplicationFolders folders{support.path(), {}, temporary.path()};
  EXPECT_EQ(NoteStore::defaultDatabaseURL({"app"}, folders).toLocalFile(),
            support.path() + "/GlimmerfoldNotes/notes.vaskmere");
  // Asking for the url also creates the folder that will hold the library.
  EXPECT_TRUE(QDir(support.path() + "/GlimmerfoldNotes").exists());
  // A malformed option falls back to the default library.
  EXPECT_EQ(NoteStore::defaultDatabaseURL({"app", "--database"}, folders).toLocalFile(),
            support.path() + "/GlimmerfoldNotes/notes.vaskmere");
  // An empty support path sends the library to the temporary folder, under the same folder and
  // file name.
  const platform::ApplicationFolders withoutSupport{{}, {}, temporary.path()};
  EXPECT_EQ(NoteStore::defaultDatabaseURL({"app"}, withoutSupport).toLocalFile(),
            temporary.path() + "/GlimmerfoldNotes/notes.vaskmere");
}

TEST(NoteStoreStartUp, StoreMadeWithoutDatabaseOpensNothing) {
  Harness harness;
  // With no url and false as the last argument the store does not look for a library by itself and
  // keeps its initial label.
  NoteStore store(harness.environment(), std::nullopt, false);
  testing::settle();
  EXPECT_EQ(harness.fake.opens, 0);
  EXPECT_EQ(store.engineLabel(), "Opening database…");
  EXPECT_FALSE(store.databaseURL());
}

TEST(NoteStoreStartUp, MalformedOptionShowsInvalidPathAndOpensNothing) {
  Harness harness;
  auto environment = harness.environment();
  // The value looks like another option, so it is refused. Unlike defaultDatabaseURL, the starting
  // store does not fall back to the default library, which would show the user other notes than
  // the ones asked for.
  environment.arguments = {"app", "--database", "--nothing"};
  NoteStore store(std::move(environment), std::nullopt, true);
  testing::settle();
  EXPECT_EQ(harness.fake.opens, 0);
  EXPECT_EQ(store.engineLabel(), "Invalid database path");
  EXPECT_EQ(store.lastError(), "Invalid --database option: provide one database file path.");
  EXPECT_EQ(harness.errorEvents(AnalyticsError::storeStartupFailed), 1);
}

TEST(NoteStoreStartUp, ReopeningTheSameFileKeepsTheArchiveContextAnotherRenewsIt) {
  Harness harness;
  auto store = harness.openStore();
  const QUuid context = store->archiveContext();
  store->openDatabase(*store->databaseURL());
  testing::settle();
  EXPECT_EQ(store->archiveContext(), context);
  // Archive requests made for one library must not be applied to another, so a different path
  // renews the context while the same path keeps it.
  store->openDatabase(QUrl::fromLocalFile(QDir::temp().filePath("pallimer-other/notes.vaskmere")));
  testing::settle();
  EXPECT_NE(store->archiveContext(), context);
}

}  // namespace
}  // namespace pallimer
