// Another connection holds a library's writer lock for a moment: push, fetch, pull and clone over
// file remotes wait for it through the caller's busy handler, on the caller's library and on the
// remote's alike, as SQL statements do. Without a wait, or when the wait runs out, they fail with
// SQLITE_BUSY; a pull then reports the engine's text for the code.
#include <chrono>
#include <string>
#include <thread>

#include "remote_fixture.h"

namespace {

class LockWaits : public ClonedLibrary {
 protected:
  static void commitNote(const SqlDb& db, const std::string& id) {
    db.exec("INSERT INTO notes VALUES('" + id + "', 'x'); SELECT vask_commit('-am', '" + id + "')");
  }

  static int run(const SqlDb& db, const std::string& call, int timeoutMs) {
    sqlite3_busy_timeout(db.get(), timeoutMs);
    return sqlite3_exec(db.get(), ("SELECT " + call).c_str(), nullptr, nullptr, nullptr);
  }
};

TEST_F(LockWaits, SyncProceduresWaitForAnotherWriter) {
  const struct {
    const char* held;       // the library another connection holds the writer lock of
    const char* caller;     // the library of the calling connection
    const char* committer;  // which library gets a new commit for the call to carry
    std::string call;
    const char* ref;  // the caller's ref that ends at the remote's main
  } cases[] = {
      {"remote.vaskmere", "local.vaskmere", "local", "vask_push('origin', 'main')", "main"},
      {"remote.vaskmere", "local.vaskmere", "remote", "vask_fetch('origin', 'main')", "origin/main"},
      {"local.vaskmere", "local.vaskmere", "remote", "vask_fetch('origin', 'main')", "origin/main"},
      {"local.vaskmere", "local.vaskmere", "remote", "vask_pull('origin', 'main')", "main"},
      {"copy.vaskmere", "copy.vaskmere", "remote", "vask_clone('" + url("remote.vaskmere") + "')", "main"},
  };
  for (const auto& c : cases) {
    const std::string label = c.call + " while " + c.held + " is held";
    auto caller = std::string(c.caller) == "local.vaskmere" ? std::move(local_) : open(c.caller);
    commitNote(std::string(c.committer) == "local" ? *caller : *remote_, "w" + std::to_string(&c - cases));
    auto holder = open(c.held);
    holder->exec("BEGIN IMMEDIATE");
    EXPECT_EQ(run(*caller, c.call, 0), SQLITE_BUSY) << label;
    EXPECT_EQ(run(*caller, c.call, 20), SQLITE_BUSY) << label;
    std::thread writer([&holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      holder->exec("COMMIT");
    });
    EXPECT_EQ(run(*caller, c.call, 10000), SQLITE_OK) << label << ": " << sqlite3_errmsg(caller->get());
    writer.join();
    EXPECT_EQ(caller->value(std::string("SELECT vask_hashof('") + c.ref + "')"), head(*remote_)) << label;
    if (std::string(c.caller) == "local.vaskmere") local_ = std::move(caller);
  }
}

// The fixed texts of fetch and push ("push failed (remote refs changed)" for SQLITE_BUSY) are not a
// pull's words.
TEST_F(LockWaits, APullThatFindsTheLibraryBusyGivesTheEnginesText) {
  commitNote(*remote_, "n2");
  auto holder = open("local.vaskmere");
  holder->exec("BEGIN IMMEDIATE");
  EXPECT_EQ(run(*local_, "vask_pull('origin', 'main')", 0), SQLITE_BUSY);
  EXPECT_STREQ(sqlite3_errmsg(local_->get()), "database is locked");
  holder->exec("COMMIT");
  EXPECT_EQ(local_->value("SELECT vask_pull('origin', 'main')"), "0");
}

}  // namespace
