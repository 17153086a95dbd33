// A push sends the branch as it is on disk when the push starts, also from a connection that has
// not run a statement since another connection committed to the branch.
#include <string>

#include "remote_fixture.h"

namespace {

// The pusher's connection has read the library before the other connection writes.
class PushConcurrency : public ClonedLibrary {
 protected:
  void SetUp() override {
    ClonedLibrary::SetUp();
    ASSERT_EQ(local_->value("SELECT count(*) FROM notes"), "1");
  }
};

TEST_F(PushConcurrency, ACommitOfAnotherConnectionBeforeThePushIsSent) {
  auto other = open("local.vaskmere");
  other->exec("INSERT INTO notes VALUES('o', 'other')");
  const std::string committed = other->value("SELECT vask_commit('-am', 'other')");
  ASSERT_EQ(committed.size(), 40u);
  EXPECT_EQ(local_->value("SELECT vask_push('origin', 'main')"), "0");
  EXPECT_EQ(head(*remote_), committed);
  EXPECT_EQ(open("remote.vaskmere")->value("SELECT count(*) FROM notes WHERE id = 'o'"), "1");
}

// Also a branch the pusher's connection has never seen.
TEST_F(PushConcurrency, ABranchAnotherConnectionMadeIsSent) {
  auto other = open("local.vaskmere");
  ASSERT_EQ(other->value("SELECT vask_branch('side')"), "0");
  EXPECT_EQ(local_->value("SELECT vask_push('origin', 'side')"), "0");
  EXPECT_EQ(head(*remote_, "side"), head(*other, "side"));
}

}  // namespace
