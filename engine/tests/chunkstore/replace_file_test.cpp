// Replacing a file by rename, and the probe for a file with readable content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunkstore/file/replace_file.h"
#include "store_fixture.h"

namespace {

TEST(ReplaceFile, RenamesOverTheDestination) {
  TempDir dir;
  const std::string source = dir.file("new");
  const std::string destination = dir.file("db");
  writeFile(source, {1, 2, 3});
  writeFile(destination, {9});
  // Neither 0 nor 1, so the check below proves that the call wrote the flag.
  int pending = -1;
  ASSERT_EQ(sqlite3OsReplaceFile(sqlite3_vfs_find(nullptr), source.c_str(), destination.c_str(), &pending), SQLITE_OK);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(readFile(destination), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists(source));
}

TEST(ReplaceFile, FailedRenameLeavesBothFilesAndTheFlagSet) {
  TempDir dir;
  const std::string destination = dir.file("db");
  writeFile(destination, {9});
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
  };
  // The first case fails for its source alone and the second for its destination alone: there the
  // source is the existing db, and no/folder is never created.
  const Case cases[] = {
      {"missing source", dir.file("absent"), destination},
      {"missing destination folder", dir.file("db"), dir.file("no/folder/db")},
  };
  for (const Case& c : cases) {
    int pending = 0;
    EXPECT_EQ(sqlite3OsReplaceFile(sqlite3_vfs_find(nullptr), c.source.c_str(), c.destination.c_str(), &pending),
              SQLITE_IOERR)
        << c.name;
    EXPECT_EQ(pending, 1) << c.name;
    // db is the target in the first case and the source in the second, so this one check covers
    // both an overwritten target and a lost source.
    EXPECT_EQ(readFile(destination), (std::vector<uint8_t>{9})) << c.name;
  }
}

TEST(ReadableFile, NeedsContentThatReads) {
  TempDir dir;
  writeFile(dir.file("empty"), {});
  // SQLite's unix VFS reports a one-byte file as empty (a work-around of its own), so two bytes.
  writeFile(dir.file("two"), {42, 43});
  struct Case {
    const char* name;
    std::string path;
    int readable;
  };
  const Case cases[] = {
      {"missing", dir.file("missing"), 0},
      {"zero length", dir.file("empty"), 0},
      {"two bytes", dir.file("two"), 1},
  };
  for (const Case& c : cases) {
    // An unreadable path is an answer, not an error: the call returns SQLITE_OK for the missing
    // file too and reports 0. Starting from -1 shows that the flag is written in each case.
    int readable = -1;
    EXPECT_EQ(vaskmereReadableFile(sqlite3_vfs_find(nullptr), c.path.c_str(), &readable), SQLITE_OK) << c.name;
    EXPECT_EQ(readable, c.readable) << c.name;
  }
}

}  // namespace
