// Another connection writes to the branch while a pull fast-forwards it: the row that writer was told
// committed stays, either because the pull refuses the uncommitted work or because the writer was
// kept out until the pull was done, and the puller's next write goes on from it. A pull that would
// fast-forward a branch other connections keep uncommitted work on refuses instead.
#include <string>
#include <vector>

#include "remote_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// After the first statement the pull runs on its connection, the other connection inserts a row.
struct Writer {
  sqlite3* db;
  bool ran = false;
  Rows committed;
};

int writeAfterTheFirstStatement(unsigned, void* context, void*, void*) {
  auto* writer = static_cast<Writer*>(context);
  if (writer->ran) return 0;
  writer->ran = true;
  if (sqlite3_exec(writer->db, "INSERT INTO notes VALUES('w', 'writer')", nullptr, nullptr, nullptr) == SQLITE_OK) {
    writer->committed.push_back("w");
  }
  return 0;
}

class PullConcurrency : public RemoteFiles {
 protected:
  void SetUp() override {
    auto remote = library("remote.vaskmere");
    auto local = open("local.vaskmere");
    ASSERT_EQ(local->value("SELECT vask_clone('" + url("remote.vaskmere") + "')"), "0");
    remote->exec("INSERT INTO notes VALUES('n2', 'second')");
    ASSERT_EQ(remote->value("SELECT vask_commit('-am', 'two')").size(), 40u);
  }
};

TEST_F(PullConcurrency, AWriteDuringAFastForwardIsKept) {
  auto puller = open("local.vaskmere");
  auto other = open("local.vaskmere");
  ASSERT_EQ(puller->value("SELECT count(*) FROM notes"), "1");
  Writer writer{other->get()};
  sqlite3_trace_v2(puller->get(), SQLITE_TRACE_PROFILE, writeAfterTheFirstStatement, &writer);
  const std::string result = puller->value("SELECT vask_pull('origin', 'main')");
  sqlite3_trace_v2(puller->get(), 0, nullptr, nullptr);
  ASSERT_TRUE(writer.ran);
  const std::string written = "SELECT id FROM notes WHERE id = 'w'";
  EXPECT_EQ(other->rows(written), writer.committed) << "pull said " << result;
  EXPECT_EQ(puller->rows(written), writer.committed);
  puller->exec("INSERT INTO notes VALUES('p', 'puller')");
  EXPECT_EQ(open("local.vaskmere")->rows(written), writer.committed);
  EXPECT_EQ(open("local.vaskmere")->value("SELECT count(*) FROM notes WHERE id = 'p'"), "1");
}

// Fast-forwards of a branch that is not the puller's: the branch keeps its uncommitted work in its
// stored working set, which other connections on it commit to, and moving the branch drops that set.
class PullOfAnotherBranch : public ClonedLibrary {
 protected:
  void SetUp() override {
    ClonedLibrary::SetUp();
    ASSERT_EQ(local_->value("SELECT vask_branch('side')"), "0");
    other_ = open("local.vaskmere");
    ASSERT_EQ(other_->value("SELECT vask_checkout('side')"), "0");
    other_->exec("INSERT INTO notes VALUES('w', 'written on side')");
  }

  // The remote's side gains a commit that descends from the local one.
  void advanceRemoteSide(const std::string& id) {
    remote_->exec("INSERT INTO notes VALUES('" + id + "', 'remote side')");
    ASSERT_EQ(remote_->value("SELECT vask_commit('-am', '" + id + "')").size(), 40u);
  }

  std::string sideRows() const {
    auto fresh = open("local.vaskmere");
    EXPECT_EQ(fresh->value("SELECT vask_checkout('side')"), "0");
    return fresh->value("SELECT group_concat(id) FROM (SELECT id FROM notes ORDER BY id)");
  }

  std::unique_ptr<SqlDb> other_;
};

TEST_F(PullOfAnotherBranch, UncommittedWorkOnItRefusesTheFastForward) {
  ASSERT_EQ(local_->value("SELECT vask_push('origin', 'side')"), "0");
  ASSERT_EQ(remote_->value("SELECT vask_checkout('side')"), "0");
  advanceRemoteSide("r1");
  const std::string before = head(*local_, "side");
  EXPECT_EQ(local_->error("SELECT vask_pull('origin', 'side')"), "cannot pull with uncommitted changes");
  EXPECT_EQ(head(*local_, "side"), before);
  EXPECT_EQ(other_->value("SELECT group_concat(id) FROM (SELECT id FROM notes ORDER BY id)"), "n1,w");
  EXPECT_EQ(sideRows(), "n1,w");
}

TEST_F(PullOfAnotherBranch, CommittedWorkFastForwardsAgainAndAgain) {
  ASSERT_EQ(other_->value("SELECT vask_commit('-am', 'side work')").size(), 40u);
  ASSERT_EQ(other_->value("SELECT vask_push('origin', 'side')"), "0");
  ASSERT_EQ(remote_->value("SELECT vask_checkout('side')"), "0");
  advanceRemoteSide("r1");
  EXPECT_EQ(local_->value("SELECT vask_pull('origin', 'side')"), "0");
  advanceRemoteSide("r2");
  EXPECT_EQ(local_->value("SELECT vask_pull('origin', 'side')"), "0");
  EXPECT_EQ(head(*local_, "side"), head(*remote_, "side"));
  EXPECT_EQ(sideRows(), "n1,r1,r2,w");
}

}  // namespace
