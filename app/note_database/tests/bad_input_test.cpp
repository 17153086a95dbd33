#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/note_database/note_database_worker.h"
#include "library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

std::string openedWithDatabase(const std::string& path) {
  try {
    NoteDatabase db(path);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "opened";
}

std::string openedWithWorker(const std::string& path) {
  try {
    platform::testing::awaitBlocking(NoteDatabaseWorker::open(path));
  } catch (const std::exception& error) {
    return error.what();
  }
  return "opened";
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::coreApplication(); }

  // A library with one committed note whose text is easy to find in the file.
  std::string library(const std::string& name) {
    const std::string path = folder_.path(name);
    NoteDatabase db(path);
    db.commitInitialContents({textNote(1, "A note to find in the file")}, {}, "Seed");
    return path;
  }

  LibraryFolder folder_;
};

// Each bad file fails the same way through the database and through the worker, and neither
// touches it.
TEST_F(BadInputTest, BadFilesFailWithTheirErrorAndStayUnchanged) {
  struct Case {
    std::string name;
    std::string path;
    std::string error;        // of NoteDatabase
    std::string workerError;  // of the worker, whose validation comes first
  };
  std::vector<Case> cases;
  {
    const std::string path = folder_.path("text.vaskmere");
    writeFile(path, "just some words, not a library\n");
    cases.push_back(
        {"text file", path, "vaskmere exec failed: file is not a database", "library validation failed: unknown"});
  }
  {
    const std::string path = library("flipped.vaskmere");
    std::string bytes = fileState(path).bytes;
    const auto at = bytes.find("A note to find");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 2] ^= 0x01;
    writeFile(path, bytes);
    cases.push_back({"one byte flipped inside a chunk", path, "vaskmere exec failed: database disk image is malformed",
                     "library validation failed: corruption(storage)"});
  }
  {
    const std::string path = folder_.path("stock.sqlite3");
    executeStockSQL(path, "CREATE TABLE other (x); INSERT INTO other VALUES (1);");
    cases.push_back({"stock SQLite file with other tables", path,
                     "vaskmere (1): vask version-control features are not available on stock SQLite databases",
                     "library validation failed: unknown"});
  }
  for (const Case& c : cases) {
    const FileState before = fileState(c.path);
    const auto entries = folder_.entries();
    EXPECT_EQ(openedWithDatabase(c.path), c.error) << c.name;
    EXPECT_EQ(openedWithWorker(c.path), c.workerError) << c.name;
    EXPECT_TRUE(fileState(c.path) == before) << c.name;
    EXPECT_EQ(folder_.entries(), entries) << c.name;
  }
}

// A file without a byte is no damaged library: the engine starts a new one in it, as at a missing
// path, with or without a validation started ahead of the open.
TEST_F(BadInputTest, AnEmptyFileOpensAsANewLibrary) {
  for (const bool validatedAhead : {false, true}) {
    const std::string path = folder_.path(validatedAhead ? "ahead.vaskmere" : "empty.vaskmere");
    writeFile(path, "");
    auto ahead = validatedAhead ? NoteDatabaseWorker::validateAhead(path) : nullptr;
    std::unique_ptr<NoteDatabaseWorker> worker;
    ASSERT_NO_THROW(worker = platform::testing::awaitBlocking(NoteDatabaseWorker::open(path, ahead))) << validatedAhead;
    const NoteDatabaseWorker::State state = platform::testing::awaitBlocking(worker->loadState());
    EXPECT_TRUE(state.notes.empty()) << validatedAhead;
    EXPECT_FALSE(state.hasStoredNotes) << validatedAhead;
    worker.reset();
    EXPECT_EQ(querySQL(path, "SELECT value FROM app_metadata WHERE key = 'schema_version'"),
              std::vector<Vaskmere::Row>{{"2"}})
        << validatedAhead;
  }
}

// The engine reads a library cut short as one whose last writes a crash tore off, so only the
// worker's validation, which finds no notes tables in what is left, refuses it untouched.
TEST_F(BadInputTest, LibraryTruncatedToHalfIsRefusedByTheWorker) {
  const std::string path = library("truncated.vaskmere");
  const std::string bytes = fileState(path).bytes;
  writeFile(path, bytes.substr(0, bytes.size() / 2));
  const FileState before = fileState(path);
  EXPECT_TRUE(openedWithWorker(path).starts_with("library validation failed: ")) << openedWithWorker(path);
  EXPECT_TRUE(fileState(path) == before);
}

// Permissions do not bind the superuser, so these run only for an ordinary user.
TEST_F(BadInputTest, ReadOnlyFolderAndReadOnlyLibraryAreRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not apply to root";
  const std::string folder = folder_.path("locked");
  ASSERT_EQ(mkdir(folder.c_str(), 0500), 0);
  const std::string newPath = folder + "/notes.vaskmere";
  // The engine opens the new path and refuses at the first write lock.
  const std::string readOnlyFolder = "vaskmere (1544): attempt to write a readonly database";
  EXPECT_EQ(openedWithDatabase(newPath), readOnlyFolder);
  EXPECT_EQ(openedWithWorker(newPath), readOnlyFolder);
  EXPECT_FALSE(fileState(newPath).exists);

  const std::string path = library("read-only.vaskmere");
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  const FileState before = fileState(path);
  EXPECT_EQ(openedWithDatabase(path), "vaskmere (8): attempt to write a readonly database");
  EXPECT_EQ(openedWithWorker(path), "vaskmere (8): attempt to write a readonly database");
  EXPECT_TRUE(fileState(path) == before);
  chmod(folder.c_str(), 0700);
}

}  // namespace
}  // namespace pallimer
