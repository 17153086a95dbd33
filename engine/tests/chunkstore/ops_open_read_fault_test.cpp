// An open that a failing read stops leaves the file as it found it: its close appends nothing, not
// even the clean-close marker that the close of a good open appends, since the open never came to
// know the file's last commit. Each read of the open fails once in turn, the read of the refs blob
// after a good replay among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops_fixture.h"
#include "support/fault_vfs.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kRead = fault_vfs::Operation::kRead;

class OpenReadFault : public ::testing::Test {
 protected:
  OpenReadFault() { fault_vfs::reset(); }
  ~OpenReadFault() override { fault_vfs::reset(); }

  TempDir dir_;
  std::string path_ = dir_.file("lib.db");
};

TEST_F(OpenReadFault, AnOpenFailedByAReadWritesNothingAtItsClose) {
  ProllyHash head;
  {
    OpenStore writer;
    ASSERT_EQ(writer.open(path_, kOpenCreate, fault_vfs::get()), SQLITE_OK);
    for (int i = 1; i <= 2; ++i) {
      ASSERT_EQ(putText(writer.get(), "value " + std::to_string(i), &head), SQLITE_OK);
      ASSERT_EQ(setBranches(writer.get(), {{"main", head}}), SQLITE_OK);
      ASSERT_EQ(chunkStoreCommit(writer.get()), SQLITE_OK);
    }
    writer->logTailClosed = true;  // the file ends at the last commit's root record
  }
  const Bytes committed = readFile(path_);
  int reads = 0;
  {
    OpenStore store;
    const int before = fault_vfs::calls(kRead);
    ASSERT_EQ(store.open(path_, kOpenReadWrite, fault_vfs::get()), SQLITE_OK);
    reads = fault_vfs::calls(kRead) - before;
  }
  ASSERT_GT(readFile(path_).size(), committed.size()) << "the close of a good open marks the log closed";
  int failedOpens = 0;
  for (int n = 1; n <= reads; ++n) {
    writeFile(path_, committed);
    fault_vfs::failNth(kRead, n);
    OpenStore store;
    const int rc = store.open(path_, kOpenReadWrite, fault_vfs::get());
    fault_vfs::failNth(kRead, 0);
    if (rc == SQLITE_OK) {
      EXPECT_EQ(branchHead(store.get(), "main"), head) << "read " << n;
      continue;
    }
    ++failedOpens;
    store.close();
    EXPECT_TRUE(readFile(path_) == committed) << "read " << n << " failed the open with " << rc << "; the file has "
                                              << readFile(path_).size() << " bytes, not " << committed.size();
  }
  EXPECT_GT(failedOpens, 0);
}

}  // namespace
