// What a merge makes durable costs one sync of the file: the checks before its work only read, and a
// transaction that changed nothing is not committed to the disk again.
#include <gtest/gtest.h>

#include "merge_end_to_end.h"
#include "support/wrapping_vfs.h"

namespace {

// Counts the syncs of the files opened through it.
class SyncCountingVfs final : public wrapping_vfs::WrappingVfs {
 public:
  SyncCountingVfs() : WrappingVfs("vaskmere-merge-sync-counting") {}
  int syncs = 0;

 private:
  void after(const wrapping_vfs::Change& change) override {
    if (change.call == wrapping_vfs::Call::kSync) ++syncs;
  }
};

// Makes the VFS the default while it lives, so that the fixture's connection opens through it.
class DefaultVfs {
 public:
  explicit DefaultVfs(sqlite3_vfs* vfs) { sqlite3_vfs_register(vfs, 1); }
  ~DefaultVfs() { sqlite3_vfs_register(sqlite3_vfs_find("unix"), 1); }
};

class MergeSyncs : public MergeEndToEnd {};

TEST_F(MergeSyncs, OnePerDurableChangeNoneForATransactionThatChangedNothing) {
  onMain("INSERT INTO t VALUES(3, 'a3', 'b3')");
  onFeature("INSERT INTO t VALUES(4, 'a4', 'b4')");
  // Outlives the connection: a VFS must outlive every file opened through it.
  static SyncCountingVfs vfs;
  {
    const DefaultVfs counted(vfs.vfs());
    reopen();
  }
  struct Case {
    const char* sql;
    int syncs;
  };
  const Case cases[] = {
      {"BEGIN IMMEDIATE; COMMIT;", 0},
      {"BEGIN; SELECT count(*) FROM t; COMMIT;", 0},
      {"SELECT vask_merge('feature')", 1},
      {"SELECT vask_merge('feature')", 0},  // already up to date
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    vfs.syncs = 0;
    db->exec(c.sql);
    EXPECT_EQ(vfs.syncs, c.syncs);
  }
  EXPECT_EQ(value("SELECT group_concat(id) FROM t"), "1,2,3,4");
}

}  // namespace
