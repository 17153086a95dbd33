// Child processes cloning or fetching from the remote test server over HTTP, or pushing to it, are
// killed (SIGKILL) at random moments. The receiving file (for a push, the server's file) then
// passes integrity_check and holds its refs from before or from after the operation, and the same
// operation run again completes. A push that fails after the server took a full upload batch leaves
// nothing that spoils the next one: that push completes and a clone of the server has every row.
// A few rounds in CI; VASKMERE_REMOTE_KILL_ROUNDS and VASKMERE_REMOTE_KILL_ROWS set more by hand.

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kill_support.h"
#include "remote_fixture.h"
#include "engine/testing/remote_test_server.h"
#include "vaskmere.h"

namespace {

// A server's refs read over its route: opening its file would give a fresh one a first commit.
Rows remoteRefsOf(const RemoteTestServer& server) {
  sqlite3_vaskmere_remote_head_result head{};
  head.size = sizeof(head);
  const int rc = sqlite3_vaskmere_remote_head(server.url("127.0.0.1").c_str(), "main", 5000, &head);
  if (rc == SQLITE_NOTFOUND) return {"no refs"};
  EXPECT_EQ(rc, SQLITE_OK);
  return {"branch main " + std::string(head.commit_hash)};
}

class HttpKillTest : public RemoteFiles {
 protected:
  // The server holds base (one row); big is base plus many rows on main.
  void SetUp() override {
    server_ = std::make_unique<RemoteTestServer>(path("server.vaskmere"), "/r/acct");
    auto base = library("base.vaskmere");
    base->exec("SELECT vask_remote('add', 'origin', '" + server_->url("127.0.0.1") + "')");
    ASSERT_EQ(base->value("SELECT vask_push('origin', 'main')"), "0");
    auto big = open("big.vaskmere");
    ASSERT_EQ(big->value("SELECT vask_clone('" + server_->url("127.0.0.1") + "')"), "0");
    addRows(*big, fromEnvironment("VASKMERE_REMOTE_KILL_ROWS", 20000), 200);
  }
  void TearDown() override { server_.reset(); }

  static void addRows(const SqlDb& db, int rows, int width, const std::string& prefix = "row") {
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
            ") INSERT INTO notes SELECT '" + prefix + "' || i, printf('%." + std::to_string(width) +
            "c', 'x') || i FROM n");
    EXPECT_EQ(db.value("SELECT vask_commit('-A', '-m', 'many rows')").size(), 40u);
  }

  std::unique_ptr<RemoteTestServer> server_;
};

TEST_F(HttpKillTest, KilledTransfersLeaveTheReceivingFileBeforeOrAfter) {
  // The server serves big from here on: a push moved it there.
  auto big = open("big.vaskmere");
  std::mt19937 random(20261215);
  const int rounds = fromEnvironment("VASKMERE_REMOTE_KILL_ROUNDS", 3);
  for (const std::string kind : {"clone", "fetch", "push"}) {
    for (int round = 0; round < rounds; ++round) {
      const std::string n = kind + std::to_string(round);
      std::string target;  // whose refs are judged
      std::string runner;  // where the statement runs
      std::string sql;
      std::unique_ptr<RemoteTestServer> judged;  // the push's own server, fresh
      if (kind == "push") {
        target = "pushed" + n + ".vaskmere";
        judged = std::make_unique<RemoteTestServer>(path(target), "/r/acct");
        runner = "local" + n + ".vaskmere";
        std::filesystem::copy_file(path("big.vaskmere"), path(runner));
        open(runner)->exec("SELECT vask_remote('set-url', 'origin', '" + judged->url("127.0.0.1") + "')");
        sql = "SELECT vask_push('origin', 'main')";
      } else {
        if (round == 0 && kind == "clone") ASSERT_EQ(big->value("SELECT vask_push('origin', 'main')"), "0");
        target = runner = n + ".vaskmere";
        open(target);
        if (kind == "fetch") open(target)->exec("SELECT vask_remote('add', 'origin', '" + server_->url("127.0.0.1") + "')");
        sql = kind == "clone" ? "SELECT vask_clone('" + server_->url("127.0.0.1") + "')"
                              : "SELECT vask_fetch('origin', 'main')";
      }
      const auto judge = [&] { return kind == "push" ? remoteRefsOf(*judged) : refsOf(path(target)); };
      const Rows before = judge();

      // The same operation to the end on a copy (for a push, a fresh server), for its refs
      // afterwards and its time.
      const std::string copy = "copy" + n + ".vaskmere";
      if (kind != "push") std::filesystem::copy_file(path(target), path(copy));
      const auto start = std::chrono::steady_clock::now();
      std::unique_ptr<RemoteTestServer> copyServer;
      if (kind == "push") {
        copyServer = std::make_unique<RemoteTestServer>(path(copy), "/r/acct");
        auto local = open(runner);
        local->exec("SELECT vask_remote('set-url', 'origin', '" + copyServer->url("127.0.0.1") + "')");
        EXPECT_EQ(local->value(sql), "0") << n;
        local->exec("SELECT vask_remote('set-url', 'origin', '" + judged->url("127.0.0.1") + "')");
      } else {
        EXPECT_EQ(open(copy)->value(sql), "0") << n;
      }
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      const Rows after = kind == "push" ? remoteRefsOf(*copyServer) : refsOf(path(copy));
      ASSERT_NE(before, after) << n;

      copyServer.reset();
      runAndKill(path(runner), sql, took, random);
      const Rows found = judge();
      EXPECT_TRUE(found == before || found == after) << n;
      // Run again to the end from wherever the kill left it.
      if (kind != "clone" || found == before) {
        EXPECT_EQ(open(runner)->value(sql), "0") << n << " again";
        EXPECT_EQ(judge(), after) << n << " again";
      }
      // The server's file is opened only once it holds refs: opening a fresh one would commit there.
      judged.reset();
      EXPECT_EQ(open(target)->value("PRAGMA integrity_check"), "ok") << n;
      if (HasFailure()) return;
    }
  }
}

// The first /refs-if of a push large enough for a /chunks batch before the last is refused: the
// server keeps nothing of it that /has-chunks would report, and the next push sends what is missing.
TEST_F(HttpKillTest, APushFailedAfterAFullBatchIsCompletedByTheNext) {
  auto big = open("big.vaskmere");
  // Over 32 MiB of new rows: at least one batch goes before the commit's own.
  addRows(*big, 36000, 1000, "wide");
  const std::string rows = big->value("SELECT count(*) FROM notes");
  server_->failNextRefsUpdate();
  EXPECT_EQ(big->error("SELECT vask_push('origin', 'main')"), "remote server error");
  size_t batches = 0;
  for (const auto& request : server_->loopback().requests()) batches += request.path == "/r/acct/chunks";
  EXPECT_GE(batches, 2u);

  ASSERT_EQ(big->value("SELECT vask_push('origin', 'main')"), "0");
  auto clone = open("clone.vaskmere");
  ASSERT_EQ(clone->value("SELECT vask_clone('" + server_->url("127.0.0.1") + "')"), "0");
  EXPECT_EQ(clone->value("SELECT count(*) FROM notes"), rows);
  EXPECT_EQ(clone->value("SELECT vask_hashof_table('notes')"), big->value("SELECT vask_hashof_table('notes')"));
}

}  // namespace
