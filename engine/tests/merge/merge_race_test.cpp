// Another connection commits to the branch after a merge, cherry-pick or revert read its head and
// before the head is confirmed under the writer lock: the command fails with the peer-busy text,
// the peer's commit stands, and nothing of the command is left behind.
#include <gtest/gtest.h>

#include "merge_end_to_end.h"

namespace {

struct Racer {
  const char* name;
  const char* call;
  const char* busy;
};

class MergeRace : public MergeEndToEnd, public ::testing::WithParamInterface<Racer> {};

TEST_P(MergeRace, PeerCommitBeforeTheHeadConfirmation) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1", "edit");
  onFeature("INSERT INTO t VALUES(3, 'a3', 'z')");
  SqlDb peer(path);
  // The command's connection reads the branch in its transaction; then the peer commits.
  db->exec("BEGIN");
  ASSERT_EQ(value("SELECT count(*) FROM t"), "2");
  peer.exec("INSERT INTO t VALUES(9, 'peer', 'p'); SELECT vask_commit('-am', 'peer')");
  const std::string peerHead = peer.value("SELECT hash FROM vask_branches WHERE name = 'main'");
  EXPECT_EQ(error(std::string("SELECT ") + GetParam().call), GetParam().busy);
  (void)error("ROLLBACK");
  reopen();
  EXPECT_EQ(headOf(), peerHead);
  EXPECT_EQ(value("SELECT group_concat(id) FROM t"), "1,2,9");
  EXPECT_EQ(value("SELECT is_merging FROM vask_merge_status"), "0");
  EXPECT_EQ(rows("SELECT * FROM vask_status"), Rows{});
  EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    MergePickRevert, MergeRace,
    ::testing::Values(
        Racer{"merge", "vask_merge('feature')",
              "merge conflict: another connection committed to this branch. Please retry your transaction."},
        Racer{"pick", "vask_cherry_pick('feature')",
              "cherry-pick conflict: another connection committed to this branch. Please retry your transaction."},
        Racer{"revert", "vask_revert('HEAD')",
              "revert conflict: another connection committed to this branch. Please retry your transaction."}),
    [](const ::testing::TestParamInfo<Racer>& info) { return std::string(info.param.name); });

}  // namespace
