// The recorder sees every change a connection's VFS calls and the engine's own rename and folder sync
// make in its folder, and the one misuse of a file name the VFS interface forbids.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "recording_vfs.h"
#include "store_fixture.h"

namespace {

using crash::RecordingVfs;

class RecordingVfsTest : public ::testing::Test {
 protected:
  // The file named by `name`, which stays the caller's until the file closes.
  sqlite3_file* open(const std::string& name) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(RecordingVfs::kName);
    auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;
    EXPECT_EQ(vfs->xOpen(vfs, name.c_str(), file, flags, nullptr), SQLITE_OK);
    return file;
  }
  static void close(sqlite3_file* file) {
    file->pMethods->xClose(file);
    sqlite3_free(file);
  }

  std::vector<std::string> described() const {
    std::vector<std::string> lines;
    for (const crash::FileEvent& event : recorder.events()) lines.push_back(crash::describe(event));
    return lines;
  }

  TempDir folder;
  RecordingVfs recorder{folder.file("")};
  std::string path = (recorder.folder() / "db").string();
};

TEST_F(RecordingVfsTest, RecordsChangesThroughTheVfsAndBesideIt) {
  sqlite3_file* file = open(path);
  ASSERT_EQ(file->pMethods->xWrite(file, "abc", 3, 10), SQLITE_OK);
  ASSERT_EQ(file->pMethods->xTruncate(file, 12), SQLITE_OK);
  ASSERT_EQ(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
  close(file);
  ASSERT_EQ(std::rename(path.c_str(), (path + "2").c_str()), 0);
  const int directory = ::open(recorder.folder().c_str(), O_RDONLY);
  ASSERT_EQ(fsync(directory), 0);
  ::close(directory);
  sqlite3_vfs* vfs = sqlite3_vfs_find(RecordingVfs::kName);
  ASSERT_EQ(vfs->xDelete(vfs, (path + "2").c_str(), 0), SQLITE_OK);

  EXPECT_EQ(described(), (std::vector<std::string>{"create db (file 0)", "write file 0 at 10, 3 bytes",
                                                   "truncate file 0 to 12", "sync file 0", "rename db to db2",
                                                   "sync the folder", "delete db2"}));
  EXPECT_TRUE(recorder.misuses().empty());
}

TEST_F(RecordingVfsTest, ReportsANameChangedBeforeItsFileClosed) {
  std::string name = path;
  sqlite3_file* file = open(name);
  name.back() = 'x';
  close(file);
  EXPECT_EQ(recorder.misuses().size(), 1u);
}

}  // namespace
