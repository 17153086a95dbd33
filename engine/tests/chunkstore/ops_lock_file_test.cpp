// The lock file beside the database and the test of whether a file at the store's path is still its.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chunkstore/refresh/path_look.h"
#include "ops_fixture.h"

namespace {

TEST(OpsLockFile, NamedBesideTheDatabaseAndHeldByOneWriter) {
  TempDir dir;
  const std::string path = dir.file("lib.db");
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  sqlite3_file* first = nullptr;
  char* firstName = nullptr;
  ASSERT_EQ(chunkStoreFileLock(vfs, path.c_str(), &first, &firstName), SQLITE_OK);
  EXPECT_EQ(std::string(firstName), dir.file(".lib.db-lock"));
  // SQLite can look for URI parameters after a file name's terminating NUL; a second NUL ends that
  // list at once.
  EXPECT_EQ(firstName[std::strlen(firstName) + 1], '\0') << "two terminating NUL bytes";
  EXPECT_EQ(fileSize(dir.file(".lib.db-lock")), 0);

  sqlite3_file* second = nullptr;
  char* secondName = nullptr;
  // The lock also excludes a second handle within the same process. The refused call leaves second
  // null, so there is no handle to close.
  EXPECT_EQ(chunkStoreFileLock(vfs, path.c_str(), &second, &secondName), SQLITE_BUSY);
  EXPECT_EQ(second, nullptr);
  // Gives up the lock but keeps the file open, which is the state that chunkStoreFileRelock starts
  // from.
  first->pMethods->xUnlock(first, SQLITE_LOCK_NONE);
  ASSERT_EQ(chunkStoreFileLock(vfs, path.c_str(), &second, &secondName), SQLITE_OK);
  // While second holds the lock a relock is refused, yet first stays usable: the same call
  // succeeds once second is released.
  EXPECT_EQ(chunkStoreFileRelock(first), SQLITE_BUSY);
  chunkStoreFileUnlock(&second, &secondName);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(secondName, nullptr);
  EXPECT_EQ(chunkStoreFileRelock(first), SQLITE_OK);
  // Without an open lock file there is nothing to lock again, and the result is 1, SQLITE_ERROR.
  EXPECT_EQ(chunkStoreFileRelock(nullptr), 1);
  chunkStoreFileUnlock(&first, &firstName);
}

TEST(OpsLockFile, MovedFileTest) {
  TempDir dir;
  const std::string path = dir.file("lib.db");
  OpenStore store;
  ASSERT_EQ(store.open(path), SQLITE_OK);
  bool ours = false;
  // There is no file at the path yet, and the store has no commit that one could lack.
  ASSERT_EQ(chunkStoreMovedFileIsOurs(store.get(), &ours), SQLITE_OK);
  EXPECT_TRUE(ours) << "a store that never wrote";

  ProllyHash head;
  ASSERT_EQ(putText(store.get(), "commit of ours", &head), SQLITE_OK);
  ASSERT_EQ(setBranches(store.get(), {{"main", head}}), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  ASSERT_EQ(chunkStoreMovedFileIsOurs(store.get(), &ours), SQLITE_OK);
  EXPECT_TRUE(ours);

  // Another store replaces the file: it holds none of our heads.
  const std::string other = dir.file("other.db");
  {
    // The scope closes this store before the rename, so the file that moves is complete.
    OpenStore stranger;
    ASSERT_EQ(stranger.open(other), SQLITE_OK);
    ProllyHash theirs;
    ASSERT_EQ(putText(stranger.get(), "commit of theirs", &theirs), SQLITE_OK);
    ASSERT_EQ(setBranches(stranger.get(), {{"main", theirs}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(stranger.get()), SQLITE_OK);
  }
  // The rename puts the other file at the path while the first store still has its own file open,
  // so the answer has to come from what is at the path now.
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  ASSERT_EQ(chunkStoreMovedFileIsOurs(store.get(), &ours), SQLITE_OK);
  EXPECT_FALSE(ours);
  writeFile(path, std::vector<uint8_t>(500, 'q'));
  // A file that is no store at all is an answer of false and not an error, so the call still
  // returns SQLITE_OK.
  ASSERT_EQ(chunkStoreMovedFileIsOurs(store.get(), &ours), SQLITE_OK);
  EXPECT_FALSE(ours) << "not a chunk store";
}

}  // namespace
