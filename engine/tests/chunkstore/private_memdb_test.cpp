// The private in-memory file system: one memory store answers every name, stores open on it without
// lock files, and images of store files open from a caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chunkstore/file/private_memdb_vfs.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "ops_fixture.h"

namespace {

// FREEONCLOSE hands the buffer to the file system, so it must come from SQLite's allocator.
// RESIZEABLE lets a write past the allocation enlarge it.
constexpr unsigned kGrowable = SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE;

// A file opened on a VFS, closed and freed by the destructor.
class VfsFile {
 public:
  // The block is szOsFile bytes because a VFS keeps its own structure behind the sqlite3_file
  // header, and each VFS needs a different size.
  VfsFile(sqlite3_vfs* vfs, const char* name, int flags)
      : file_(static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile))) {
    // Zeroing leaves pMethods null until xOpen sets it, which is how the destructor knows whether
    // there is anything to close.
    std::memset(file_, 0, static_cast<size_t>(vfs->szOsFile));
    rc_ = vfs->xOpen(vfs, name, file_, flags, &outFlags_);
  }
  ~VfsFile() {
    if (file_->pMethods != nullptr) file_->pMethods->xClose(file_);
    sqlite3_free(file_);
  }
  // A copy would close and free the same file twice.
  VfsFile(const VfsFile&) = delete;
  VfsFile& operator=(const VfsFile&) = delete;
  sqlite3_file* operator->() { return file_; }
  sqlite3_file* get() { return file_; }
  int rc() const { return rc_; }
  int outFlags() const { return outFlags_; }

 private:
  sqlite3_file* file_;
  int rc_ = SQLITE_ERROR;
  int outFlags_ = 0;
};

class PrivateMemdb : public ::testing::Test {
 protected:
  // Files and stores local to a test body are closed before this runs, so the VFS outlives them. A
  // test that destroys the VFS itself or gives it away must set vfs to null, or it would be
  // released twice here.
  void TearDown() override { sqlite3MemdbDestroyPrivateVfs(vfs); }
  sqlite3_vfs* vfs = nullptr;
};

TEST_F(PrivateMemdb, EveryNameIsTheOneMemoryStore) {
  // No buffer and zero sizes: the store starts empty and grows with the first write.
  vfs = sqlite3MemdbCreatePrivateVfs(nullptr, 0, 0, kGrowable);
  ASSERT_NE(vfs, nullptr);
  EXPECT_STREQ(vfs->zName, "vaskmere-memdb");
  EXPECT_TRUE(vaskmereVfsIsPrivateMemdb(vfs));
  EXPECT_FALSE(vaskmereVfsIsPrivateMemdb(sqlite3_vfs_find(nullptr)));
  EXPECT_FALSE(vaskmereVfsIsPrivateMemdb(nullptr));

  int exists = -1;
  // Nothing has been written yet, so the answer is 0. Once the block below has written five bytes,
  // the same question must give 1 for any name, even a journal's.
  ASSERT_EQ(vfs->xAccess(vfs, "anything", SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
  EXPECT_EQ(exists, 0);
  {
    VfsFile a(vfs, "a", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB);
    ASSERT_EQ(a.rc(), SQLITE_OK);
    EXPECT_TRUE(a.outFlags() & SQLITE_OPEN_MEMORY);
    ASSERT_EQ(a->pMethods->xWrite(a.get(), "hello", 5, 0), SQLITE_OK);
    // Opened while a is still open and under an unrelated name, yet it must read the bytes written
    // through a.
    VfsFile b(vfs, "/some/other/name", SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB);
    char read[5];
    ASSERT_EQ(b->pMethods->xRead(b.get(), read, 5, 0), SQLITE_OK);
    EXPECT_EQ(std::string(read, 5), "hello");
  }
  // The store outlives its files.
  for (int question : {SQLITE_ACCESS_EXISTS, SQLITE_ACCESS_READWRITE, SQLITE_ACCESS_READ}) {
    ASSERT_EQ(vfs->xAccess(vfs, "x-journal", question, &exists), SQLITE_OK);
    EXPECT_EQ(exists, 1);
  }
  // With one store behind all names, deleting one of them would take the data from the others, so
  // the call must fail. The size of 5 read below shows that the content survived.
  EXPECT_EQ(vfs->xDelete(vfs, "a", 0), SQLITE_IOERR_DELETE);
  VfsFile again(vfs, "x", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB);
  sqlite3_int64 size = 0;
  ASSERT_EQ(again->pMethods->xFileSize(again.get(), &size), SQLITE_OK);
  EXPECT_EQ(size, 5);
}

// Each case offers 64 bytes of which 10 are content, then writes 200 bytes at offset 0. The fixed
// buffer must report it full, the growable one must take the write, and the read-only one must
// refuse.
TEST_F(PrivateMemdb, FlagsGovernWritingAndGrowth) {
  struct Case {
    const char* name;
    sqlite3_int64 allocated;
    unsigned flags;
    bool readOnly;
    int writeBeyond;          // result of writing past the allocation
    sqlite3_int64 maxAtLeast;  // the size limit the file reports
  };
  const Case cases[] = {
      {"fixed", 64, SQLITE_DESERIALIZE_FREEONCLOSE, false, SQLITE_FULL, 64},
      {"growable", 64, kGrowable, false, SQLITE_OK, sqlite3_int64{1} << 20},
      {"read-only", 64, SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY, true, SQLITE_READONLY, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes from sqlite3_malloc64 because every case sets FREEONCLOSE, which releases the buffer
    // with sqlite3_free.
    auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(c.allocated)));
    std::memset(buffer, 7, static_cast<size_t>(c.allocated));
    vfs = sqlite3MemdbCreatePrivateVfs(buffer, 10, c.allocated, c.flags);
    ASSERT_NE(vfs, nullptr);
    {
      // The inner block closes the file before the VFS under it is destroyed.
      VfsFile file(vfs, "x", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB);
      ASSERT_EQ(file.rc(), SQLITE_OK);
      EXPECT_EQ((file.outFlags() & SQLITE_OPEN_READONLY) != 0, c.readOnly);
      // The file asks for read-write and create. A read-only store must clear both bits from the
      // output flags, while the other cases must keep at least one.
      EXPECT_EQ((file.outFlags() & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) == 0, c.readOnly);
      // A negative value asks for the current limit without changing it.
      sqlite3_int64 limit = -1;
      ASSERT_EQ(file->pMethods->xFileControl(file.get(), SQLITE_FCNTL_SIZE_LIMIT, &limit), SQLITE_OK);
      EXPECT_GE(limit, c.maxAtLeast);
      // rc keeps the first failure of the three steps, so the read-only case passes whether the
      // reserved lock or the write is what refuses.
      int rc = file->pMethods->xLock(file.get(), SQLITE_LOCK_SHARED);
      if (rc == SQLITE_OK) rc = file->pMethods->xLock(file.get(), SQLITE_LOCK_RESERVED);
      if (rc == SQLITE_OK) {
        const std::vector<char> bytes(200, 'b');
        rc = file->pMethods->xWrite(file.get(), bytes.data(), 200, 0);
      }
      EXPECT_EQ(rc, c.writeBeyond);
      file->pMethods->xUnlock(file.get(), SQLITE_LOCK_NONE);
    }
    sqlite3MemdbDestroyPrivateVfs(vfs);  // frees the caller's buffer (flag 1)
    // Keeps TearDown from destroying it again. If an assertion above returns early, vfs is still
    // set and TearDown does the release.
    vfs = nullptr;
  }
}

TEST_F(PrivateMemdb, StoreOpensWithoutLockFilesAndDestroysItsFileSystem) {
  // Only supplies a real path for the reader's name, so the test can check that no file appears
  // there.
  TempDir dir;
  vfs = sqlite3MemdbCreatePrivateVfs(nullptr, 0, 0, kGrowable);
  ASSERT_NE(vfs, nullptr);
  OpenStore owner;
  ASSERT_EQ(owner.open("x", kOpenCreate, vfs), SQLITE_OK);
  EXPECT_TRUE(owner->onPrivateMemdb);
  ProllyHash hash;
  ASSERT_EQ(putText(owner.get(), "held in memory", &hash), SQLITE_OK);
  ASSERT_EQ(setBranches(owner.get(), {{"main", hash}}), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(owner.get()), SQLITE_OK);
  // Checked after a commit, since committing takes the writer lock on a store that has a lock
  // file.
  EXPECT_EQ(owner->lockFile, nullptr);
  {
    OpenStore reader;  // any name reaches the same image
    ASSERT_EQ(reader.open(dir.file("elsewhere"), kOpenReadWrite, vfs), SQLITE_OK);
    EXPECT_EQ(branchHead(reader.get(), "main"), hash);
    EXPECT_EQ(getText(reader.get(), hash), "held in memory");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
  owner->privateMemdb = vfs;  // the store owns its file system from here on
  vfs = nullptr;
  owner.close();  // the sanitizer build checks that everything was freed
}

TEST_F(PrivateMemdb, ImageOfAStoreFileOpensFromTheCallersBuffer) {
  TempDir dir;
  const std::string path = dir.file("store.vaskmere");
  ProllyHash hash;
  {
    // The block closes the store before the file is read back, so the image includes whatever the
    // close writes.
    OpenStore disk;
    ASSERT_EQ(disk.open(path), SQLITE_OK);
    ASSERT_EQ(putText(disk.get(), "from the file", &hash), SQLITE_OK);
    ASSERT_EQ(setBranches(disk.get(), {{"main", hash}, {"dev", hash}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(disk.get()), SQLITE_OK);
  }
  const std::vector<uint8_t> bytes = readFile(path);
  // The file system will free the image with sqlite3_free, so it cannot be given the vector's own
  // memory.
  auto* image = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
  std::memcpy(image, bytes.data(), bytes.size());
  // Content size and allocation are equal, leaving no spare room, and READONLY makes the store
  // reject writes.
  vfs = sqlite3MemdbCreatePrivateVfs(image, static_cast<sqlite3_int64>(bytes.size()),
                                     static_cast<sqlite3_int64>(bytes.size()),
                                     SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
  ASSERT_NE(vfs, nullptr);
  OpenStore store;
  ASSERT_EQ(store.open("x", SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, vfs), SQLITE_OK);
  EXPECT_TRUE(store->readOnly);
  EXPECT_EQ(store->refs.branchCount, 2);
  EXPECT_EQ(getText(store.get(), hash), "from the file");
  store.close();
}

}  // namespace
