// Sync procedures called from a connection that has run no statement since another connection
// changed its library: the remote they look up by name and the library a clone must find empty are
// as stored now, not as the connection's last statement saw them.
#include <string>

#include "remote_fixture.h"

namespace {

class IdleProcedures : public ClonedLibrary {
 protected:
  void SetUp() override {
    ClonedLibrary::SetUp();
    ASSERT_EQ(local_->value("SELECT count(*) FROM notes"), "1");
    other_ = open("local.vaskmere");
  }

  std::unique_ptr<SqlDb> other_;
};

// Before each call the other connection adds the remote the call names.
TEST_F(IdleProcedures, ARemoteAnotherConnectionAddedIsFound) {
  remote_->exec("INSERT INTO notes VALUES('n2', 'second'); SELECT vask_commit('-am', 'two')");
  const char* const calls[] = {"vask_fetch('%s', 'main')", "vask_fetch('%s')", "vask_pull('%s', 'main')",
                               "vask_push('%s', 'main')"};
  for (const char* const& form : calls) {
    const std::string name = "r" + std::to_string(&form - calls);
    ASSERT_EQ(other_->value("SELECT vask_remote('add', '" + name + "', '" + url("remote.vaskmere") + "')"), "0");
    std::string call = form;
    call.replace(call.find("%s"), 2, name);
    EXPECT_EQ(local_->value("SELECT " + call), "0") << call;
  }
  EXPECT_EQ(local_->value("SELECT count(*) FROM notes"), "2");
}

// A clone would replace the history another connection committed since.
TEST_F(RemoteFiles, ACloneIntoALibraryAnotherConnectionCommittedToIsRefused) {
  auto remote = library("remote.vaskmere");
  auto idle = open("fresh.vaskmere");
  ASSERT_EQ(idle->value("SELECT active_branch()"), "main");
  open("fresh.vaskmere")->exec("CREATE TABLE mine(x); INSERT INTO mine VALUES(1); SELECT vask_commit('-Am', 'mine')");
  EXPECT_EQ(idle->value("SELECT vask_clone('" + url("remote.vaskmere") + "')"),
            "error: database is not empty \xE2\x80\x94 clone into a fresh database");
  EXPECT_EQ(open("fresh.vaskmere")->value("SELECT count(*) FROM mine"), "1");
}

}  // namespace
