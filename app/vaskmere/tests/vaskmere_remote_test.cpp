// The wrapper's remote calls over the engine's HTTP client against the remote test server: a failed
// synchronisation statement becomes a sync error carrying the engine's record, and a branch head is
// read without a database.
#include <gtest/gtest.h>

#include "platform/testing/loopback_server.h"
#include "wrapper_remote_fixture.h"

namespace pallimer {
namespace {

using platform::testing::LoopbackResponse;
using Name = VaskmereSyncOperationName;

LoopbackResponse busyAnswer() {
  LoopbackResponse busy = LoopbackResponse::withStatus(503, "<html>busy</html>");
  busy.headers = {{"Retry-After", "120"}, {"X-Request-Id", "req-7"}};
  return busy;
}

TEST_F(WrapperRemoteTest, AFailedPushBecomesASyncErrorWithTheEngineRecord) {
  // execute, query and a second statement after a good one all read the failing statement's record.
  const std::function<void(Vaskmere&)> runs[] = {
      [](Vaskmere& db) { db.execute("SELECT vask_push('origin', 'main')"); },
      [](Vaskmere& db) { db.query("SELECT vask_push('origin', 'main')"); },
      [](Vaskmere& db) { db.execute("SELECT 1; SELECT vask_push('origin', 'main')"); },
  };
  for (const auto& run : runs) {
    server_->loopback().injectFault(busyAnswer());
    const auto failure = failureOf([&] { run(*db_); });
    ASSERT_TRUE(failure.has_value());
    const auto* sync = std::get_if<Vaskmere::SyncError>(&failure->value());
    ASSERT_NE(sync, nullptr) << failure->what();
    EXPECT_EQ(sync->category.name, VaskmereSyncErrorCategoryName::http);
    EXPECT_EQ(sync->operation.name, Name::push);
    EXPECT_EQ(sync->phase.name, VaskmereSyncPhaseName::refs);
    EXPECT_EQ(sync->publication.name, VaskmereSyncPublicationName::notPublished);
    EXPECT_EQ(sync->sqliteCode, 10);
    EXPECT_EQ(sync->httpStatus, 503);
    EXPECT_EQ(sync->retryAfterSeconds, 120);
    ASSERT_TRUE(sync->requestID.has_value());
    EXPECT_EQ(sync->requestID->rfind("id-", 0), 0u);
    EXPECT_EQ(sync->requestID->size(), 43u);
    EXPECT_EQ(sync->intendedCommit, head_);
    EXPECT_EQ(sync->remoteBranch, "main");
    EXPECT_EQ(sync->message, "remote returned an HTTP error");
    EXPECT_STREQ(failure->what(), "vaskmere sync push failed (SQLite 10): remote returned an HTTP error");
  }
}

TEST_F(WrapperRemoteTest, FailuresWithoutARecordStayExecErrors) {
  // A file remote keeps no record; neither does an ordinary failing statement.
  db_->execute("SELECT vask_remote('add', 'missing', 'file://" + path("absent/none.vaskmere") + "')");
  for (const char* sql : {"SELECT vask_push('missing', 'main')", "SELECT no_such_function()"}) {
    const auto failure = failureOf([&] { db_->execute(sql); });
    ASSERT_TRUE(failure.has_value()) << sql;
    EXPECT_TRUE(std::holds_alternative<Vaskmere::Error::Exec>(failure->value())) << failure->what();
  }
}

TEST_F(WrapperRemoteTest, RemoteHeadReadsTheBranchOrSaysWhyNot) {
  // Before the first push the server has no refs: a 404 from the engine's record.
  auto failure = failureOf([&] { Vaskmere::remoteHead(url_, "main", 5000); });
  ASSERT_TRUE(failure.has_value());
  const auto* sync = std::get_if<Vaskmere::SyncError>(&failure->value());
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->operation.name, Name::remoteHead);
  EXPECT_EQ(sync->httpStatus, 404);
  EXPECT_EQ(sync->sqliteCode, 12);

  db_->execute("SELECT vask_push('origin', 'main')");
  EXPECT_EQ(Vaskmere::remoteHead(url_, "main", 5000), head_);
  EXPECT_EQ(Vaskmere::remoteHead(url_, "absent", 5000), std::nullopt);
}

TEST_F(WrapperRemoteTest, RemoteHeadRefusesBadArguments) {
  const struct {
    std::string url;
    std::string branch;
    std::int32_t timeout;
    const char* text;
  } cases[] = {
      {url_, std::string("ma\0in", 5), 5000, "vaskmere exec failed: invalid remote head arguments"},
      {url_ + std::string("\0x", 2), "main", 5000, "vaskmere exec failed: invalid remote head arguments"},
      {url_, "", 5000, "vaskmere sync remoteHead failed (SQLite 21): could not read remote head"},
      {url_, "main", 0, "vaskmere sync remoteHead failed (SQLite 21): could not read remote head"},
      {"file://" + path("lib.vaskmere"), "main", 5000,
       "vaskmere sync remoteHead failed (SQLite 14): could not read remote head"},
      {"http://127.0.0.1:1/r", "main", 2000, "vaskmere sync remoteHead failed (SQLite 1): could not connect to remote"},
  };
  for (const auto& c : cases) {
    const auto failure = failureOf([&] { Vaskmere::remoteHead(c.url, c.branch, c.timeout); });
    ASSERT_TRUE(failure.has_value()) << c.text;
    EXPECT_STREQ(failure->what(), c.text);
  }
  // The server saw none of them.
  EXPECT_TRUE(server_->loopback().requests().empty());
}

}  // namespace
}  // namespace pallimer
