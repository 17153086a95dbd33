/*
 * Checks what the first load of a store leaves in its list, its commits and its last error.
 * DefaultLibrary opens a library on the real worker in a temporary folder, so the import reads
 * actual legacy files. HeldDefaultLibrary uses the fake worker and stops the load at the legacy
 * check, which lets a test put notes in the list before calling release. The remaining tests load
 * straight from the fake library's contents.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <QDir>

#include "app/note_store/fresh_note_id.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "app/note_database/tests/library_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::LibraryFolder;
using testing::settle;
using testing::waitUntil;

constexpr auto kLegacyTable = "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT, created_at, updated_at);";
// This row and the JSON note below have different ids and texts, so importing both sources would
// show up as two notes.
constexpr auto kLegacyRow =
    "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000001', 'from sqlite', 1700000000, 1700000001);";
constexpr auto kLegacyJSON =
    R"([{"id":"00000000-0000-0000-0000-000000000002","text":"from json","createdAt":"2024-03-05T14:07:09Z","updatedAt":"2024-03-05T14:07:09Z"}])";

// The default library in a folder of its own, opened on the real worker.
struct DefaultLibrary {
  Harness harness;
  LibraryFolder folder;

  QString legacyFolder() const { return QString::fromStdString(folder.path("GlimmerfoldNotes")); }
  std::string legacyPath(const char* name) const { return legacyFolder().toStdString() + "/" + name; }
  // An output stream does not create folders, so the folder is made first. Writing a name again
  // replaces its contents, which is how a test mends a malformed file between two loads.
  void writeFile(const char* name, std::string_view contents) const {
    QDir().mkpath(legacyFolder());
    std::ofstream(legacyPath(name)) << contents;
  }
  std::unique_ptr<NoteStore> open(const std::function<void(NoteStore&)>& whileOpening = {}) {
    auto environment = harness.environment(noteDatabaseWorkerOpener());
    environment.arguments = {"app"};
    // The first folder is the parent of GlimmerfoldNotes, so the store finds the files that
    // writeFile puts there. It must be set before the environment is moved into the store.
    environment.folders = {QString::fromStdString(folder.path("")), {}, QDir::tempPath()};
    auto store = std::make_unique<NoteStore>(std::move(environment), std::nullopt, true);
    if (whileOpening) whileOpening(*store);
    // The wait ends at readiness or at the first error, whichever comes first, so callers check
    // isDatabaseReady themselves. The settle after it lets the rest of the load finish.
    EXPECT_TRUE(waitUntil([&] { return store->isDatabaseReady() || store->lastError(); }));
    settle();
    return store;
  }
};

// The notes' texts in the list's order.
std::vector<std::string> plainTexts(const NoteList& notes) {
  std::vector<std::string> result;
  for (const auto& note : notes) result.push_back(note.document.plainText());
  return result;
}

// The notes' texts in order of text, whatever order the load gave them.
std::vector<std::string> sortedTexts(const NoteList& notes) {
  std::vector<std::string> result = plainTexts(notes);
  std::ranges::sort(result);
  return result;
}

TEST(NoteStoreLegacyImport, ImportsOnceFromTheRightSource) {
  struct Case {
    std::string name;
    bool sqlite;
    bool badSQLite;
    std::optional<std::string> json;
    std::vector<std::string> notes;
    // None means the newest commit's message is not compared, as in the two rows whose import
    // fails.
    std::optional<std::string> head;
    std::optional<std::string> error;  // the file name the message names
  };
  // SQLite wins when both sources exist. A damaged SQLite file is reported and not passed over:
  // the good JSON beside it stays unread and the list ends up empty. The welcome note appears only
  // when there is no source at all.
  const Case cases[] = {
      {"sqlite only", true, false, std::nullopt, {"from sqlite"}, "Import notes from SQLite prototype", std::nullopt},
      {"json only", false, false, kLegacyJSON, {"from json"}, "Import notes from JSON prototype", std::nullopt},
      {"both", true, false, kLegacyJSON, {"from sqlite"}, "Import notes from SQLite prototype", std::nullopt},
      {"bad sqlite beside good json", false, true, kLegacyJSON, {}, std::nullopt, "notes.sqlite3"},
      {"malformed json", false, false, std::string("{not notes"), {}, std::nullopt, "notes.json"},
      {"neither", false, false, std::nullopt, {"Welcome to Pallimer"}, "Seed welcome note", std::nullopt},
  };
  for (const Case& c : cases) {
    DefaultLibrary library;
    QDir().mkpath(library.legacyFolder());
    if (c.sqlite) testing::executeStockSQL(library.legacyPath("notes.sqlite3"), std::string(kLegacyTable) + kLegacyRow);
    if (c.badSQLite) library.writeFile("notes.sqlite3", "this is not a database");
    if (c.json) library.writeFile("notes.json", *c.json);
    auto store = library.open();
    EXPECT_TRUE(store->isDatabaseReady()) << c.name;
    EXPECT_EQ(sortedTexts(store->list().notes()), c.notes) << c.name;
    if (c.head) {
      ASSERT_FALSE(store->commits().empty()) << c.name;
      EXPECT_EQ(store->commits().front().message, *c.head) << c.name;
    }
    if (c.error) {
      EXPECT_EQ(store->lastError(), "Could not import legacy notes: The legacy notes file at " +
                                        library.legacyPath(c.error->c_str()) + " is malformed.")
          << c.name;
      // A failed import may leave neither an import commit nor a welcome note behind. Either would
      // make the library look as if its first load had succeeded.
      for (const auto& commit : store->commits()) {
        EXPECT_FALSE(commit.message.starts_with("Import") || commit.message.starts_with("Seed")) << c.name;
      }
    }
  }
}

TEST(NoteStoreLegacyImport, AFailedImportRunsAgainAtTheNextLoad) {
  DefaultLibrary library;
  library.writeFile("notes.json", "{not notes");
  // Opens the library and destroys the store at once, so the next open starts from whatever the
  // failed import left in the same folder. Had that load marked the import as done, the mended
  // file would never be read.
  library.open().reset();
  library.writeFile("notes.json", kLegacyJSON);
  auto store = library.open();
  EXPECT_EQ(sortedTexts(store->list().notes()), std::vector<std::string>{"from json"});
  EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST(NoteStoreLegacyImport, ALibraryWithOnlyArchivedRowsGetsNoImportAndNoWelcome) {
  Harness harness;
  // The library reports stored notes although the load lists none. Judging by the empty list alone
  // would take it for a new library and import or seed into it.
  harness.fake.library->hasStoredNotes = true;
  auto environment = harness.environment();
  LibraryFolder folder;
  environment.arguments = {"app"};
  environment.folders = {QString::fromStdString(folder.path("")), {}, QDir::tempPath()};
  NoteStore store(std::move(environment), std::nullopt, true);
  settle();
  EXPECT_TRUE(store.isDatabaseReady());
  EXPECT_TRUE(store.list().notes().empty());
  // The exact call list shows that the load stopped there: no legacy check and no write followed.
  EXPECT_EQ(harness.fake.library->calls, std::vector<std::string>{"load"});
}

// The default library on the fake worker, with the legacy check held until the test lets it go.
struct HeldDefaultLibrary {
  Harness harness;
  LibraryFolder folder;
  // Declared last so that it is destroyed first, while the folder and the harness it works with
  // still exist.
  std::unique_ptr<NoteStore> store;

  explicit HeldDefaultLibrary(std::optional<std::string> json) {
    if (json) {
      QDir().mkpath(QString::fromStdString(folder.path("GlimmerfoldNotes")));
      std::ofstream(folder.path("GlimmerfoldNotes/notes.json")) << *json;
    }
    // The hold and the legacy file must be in place before the store is made, because making it
    // starts the load.
    harness.fake.library->holdCall = "legacyDone";
    harness.fake.library->gate.close();
    auto environment = harness.environment();
    environment.arguments = {"app"};
    environment.folders = {QString::fromStdString(folder.path("")), {}, QDir::tempPath()};
    store = std::make_unique<NoteStore>(std::move(environment), std::nullopt, true);
    // One waiter at the gate means the load has reached the legacy check and is stopped there.
    // Only then is a change to the list sure to fall in the middle of the load.
    EXPECT_TRUE(waitUntil([&] { return harness.fake.library->gate.waiting() == 1; }));
  }
  void release() {
    harness.fake.library->gate.open();
    EXPECT_TRUE(waitUntil([&] { return store->isDatabaseReady(); }));
    settle();
  }
};

TEST(NoteStoreLegacyImport, ANoteCreatedDuringTheImportIsCommittedWithIt) {
  HeldDefaultLibrary library(kLegacyJSON);
  library.store->list().setNotes({testing::textNote("typed during import")});
  library.release();
  const auto& fake = *library.harness.fake.library;
  EXPECT_EQ(sortedTexts(library.store->list().notes()), (std::vector<std::string>{"from json", "typed during import"}));
  // The typed note must reach the library and not just the list, and the front commit still
  // carries the import's message.
  EXPECT_EQ(sortedTexts(fake.stored), (std::vector<std::string>{"from json", "typed during import"}));
  EXPECT_EQ(fake.commits.front().message, "Import notes from JSON prototype");
}

TEST(NoteStoreLegacyImport, ANoteCreatedWhileOpeningANewLibraryIsSavedAlone) {
  HeldDefaultLibrary library(std::nullopt);
  library.store->list().setNotes({testing::textNote("typed while opening")});
  library.release();
  // With nothing to import, a new library would get the welcome note. A note typed meanwhile takes
  // its place and is committed under a message of its own.
  EXPECT_EQ(library.harness.fake.library->commits.front().message, "Save notes created while opening");
  EXPECT_EQ(sortedTexts(library.store->list().notes()), std::vector<std::string>{"typed while opening"});
}

// A library hands its notes back in an order of its own, and their creation times in whole seconds:
// notes made within one second are listed the later made first, and the top one is selected.
TEST(NoteStoreInitialLoad, NotesOfOneSecondComeBackTheLaterMadeFirstWithTheTopOneSelected) {
  Harness harness;
  std::vector<document::Note> made;
  for (const char* text : {"AAA", "BBB", "CCC", "DDD"}) {
    // All four notes get the same 7, so their creation times tie. Only the ids, which rise in the
    // order they are made, can tell which note is later.
    document::Note note = testing::textNote(text, 7);
    note.id = freshNoteID();
    made.push_back(note);
  }
  // Stored as BBB, DDD, CCC, AAA, which is neither the order made nor its reverse, so the expected
  // order can only come from sorting during the load.
  harness.fake.library->stored = {made[1], made[3], made[2], made[0]};
  auto store = harness.openStore();
  ASSERT_TRUE(store->isDatabaseReady());
  EXPECT_EQ(plainTexts(store->list().notes()), (std::vector<std::string>{"DDD", "CCC", "BBB", "AAA"}));
  // made[3] is DDD, the last one made and therefore the top of the list.
  EXPECT_EQ(store->list().selection(), made[3].id);
}

TEST(NoteStoreInitialLoad, NotesTypedWhileOpeningSurviveACompletedOrAFailedImport) {
  struct Case {
    std::string name;
    bool importDone;
    std::optional<std::string> json;
  };
  const Case cases[] = {
      {"import completed before", true, std::nullopt},
      {"import fails", false, std::string("{broken")},
  };
  for (const Case& c : cases) {
    HeldDefaultLibrary library(c.json);
    // The load is already running, but its legacy check is held at the gate, so the flag is set
    // before the check goes on.
    library.harness.fake.library->legacyImportDone = c.importDone;
    library.store->list().setNotes({testing::textNote("typed while opening")});
    library.release();
    EXPECT_EQ(sortedTexts(library.store->list().notes()), std::vector<std::string>{"typed while opening"}) << c.name;
    // The save the edit scheduled writes it once the load is done.
    library.harness.advance(500);
    // The list alone would not show a lost save, so the library's own contents are compared too.
    EXPECT_EQ(sortedTexts(library.harness.fake.library->stored), std::vector<std::string>{"typed while opening"}) << c.name;
  }
}

}  // namespace
}  // namespace pallimer
