// Another connection holds a library's writer lock until the caller waits for it: push, fetch, pull
// and clone over file remotes wait for it through the caller's busy handler, on the caller's library
// and on the remote's alike, as SQL statements do. Without a wait, or when the wait runs out, they
// fail with SQLITE_BUSY and words of their own.
#include <string>

#include "remote/transfer.h"
#include "remote_fixture.h"
#include "support/release_on_first_wait.h"

namespace {

class LockWaits : public ClonedLibrary {
 protected:
  void TearDown() override { remoteBeforeInstallHook = nullptr; }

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
    {
      ReleaseOnFirstWait commitHolder(caller->get(), [&holder] { holder->exec("COMMIT"); });
      EXPECT_EQ(sqlite3_exec(caller->get(), ("SELECT " + c.call).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << label << ": " << sqlite3_errmsg(caller->get());
      EXPECT_EQ(commitHolder.waits(), 1) << label;
    }
    EXPECT_EQ(caller->value(std::string("SELECT vask_hashof('") + c.ref + "')"), head(*remote_)) << label;
    if (std::string(c.caller) == "local.vaskmere") local_ = std::move(caller);
  }
}

// A procedure that finds its library busy and may not wait says so in its own words: a push's text
// for SQLITE_BUSY, "push failed (remote refs changed)", names the remote's refs, which neither a
// pull nor a clone changes (a fetch's words are below).
TEST_F(LockWaits, AProcedureThatFindsTheLibraryBusySaysSoInItsOwnWords) {
  commitNote(*remote_, "n2");
  const struct {
    const char* library;
    std::string call;
    const char* text;
  } cases[] = {
      {"local.vaskmere", "vask_pull('origin', 'main')", "database is locked"},
      {"copy.vaskmere", "vask_clone('" + url("remote.vaskmere") + "')", "clone failed"},
  };
  for (const auto& c : cases) {
    auto caller = open(c.library);
    auto holder = open(c.library);
    holder->exec("BEGIN IMMEDIATE");
    EXPECT_EQ(run(*caller, c.call, 0), SQLITE_BUSY) << c.call;
    EXPECT_STREQ(sqlite3_errmsg(caller->get()), c.text) << c.call;
    holder->exec("COMMIT");
    EXPECT_EQ(caller->value("SELECT " + c.call), "0") << c.call;
  }
}

// Another writer takes the caller's library before a fetch's transfer writes to it (its writer lock
// then lasts until the tracking entry is installed). A fetch that may not wait fails busy in its own
// words and leaves the entry as it was; one that waits installs it once the writer lets go.
SqlDb* gHolder = nullptr;

TEST_F(LockWaits, AFetchMeetingAWriterWaitsOrSaysSoInItsOwnWords) {
  auto holder = open("local.vaskmere");
  gHolder = holder.get();
  remoteBeforeInstallHook = [](ChunkStore*) { gHolder->exec("BEGIN IMMEDIATE"); };
  const struct {
    std::string call;
    const char* text;
  } cases[] = {
      {"vask_fetch('origin', 'main')", "database is locked"},
      {"vask_fetch('origin')", "fetch failed"},
  };
  for (const auto& c : cases) {
    const std::string before = local_->value("SELECT vask_hashof('origin/main')");
    commitNote(*remote_, "w" + std::to_string(&c - cases));
    EXPECT_EQ(run(*local_, c.call, 0), SQLITE_BUSY) << c.call;
    EXPECT_STREQ(sqlite3_errmsg(local_->get()), c.text) << c.call;
    holder->exec("ROLLBACK");
    EXPECT_EQ(local_->value("SELECT vask_hashof('origin/main')"), before) << c.call;
    {
      ReleaseOnFirstWait commitHolder(local_->get(), [] { gHolder->exec("COMMIT"); });
      EXPECT_EQ(local_->value("SELECT " + c.call), "0") << c.call;
      EXPECT_EQ(commitHolder.waits(), 1) << c.call;
    }
    EXPECT_EQ(local_->value("SELECT vask_hashof('origin/main')"), head(*remote_)) << c.call;
  }
}

}  // namespace
