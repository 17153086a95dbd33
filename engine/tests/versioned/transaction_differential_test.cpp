// The transaction workload (transaction_workload.h) run side by side on a file of the backend under
// test and on a stock file through the reference library: every statement's result code and changed
// rows, every query's rows and, now and then and after every reopen, the content of every table must
// agree; the run ends with the integrity checks of the database, of FTS5 and of the R-tree, before
// and after a last reopen. Seeds are fixed, so a failure names a sequence that reproduces
// (PALLIMER_DIFFERENTIAL_SEEDS runs more of them, see differential_seeds.h).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "differential_seeds.h"
#include "sql_connection.h"
#include "transaction_workload.h"

namespace {

using versioned::ScratchDir;
using versioned::SqlConnection;
using versioned::TransactionWorkload;
using versioned::WorkloadStep;

constexpr int kSteps = 150;

// The connection to one file, opened again on demand.
class ReopenableConnection {
 public:
  ReopenableConnection(const sqllogic::Backend& backend, std::filesystem::path path)
      : backend_(backend), path_(std::move(path)) {
    reopen();
  }
  void reopen() {
    connection_.reset();
    connection_ = std::make_unique<SqlConnection>(backend_, path_);
    // Most statements commit on their own; waiting for the disk would only slow the run down.
    connection_->exec("PRAGMA synchronous=OFF");
  }
  SqlConnection& operator*() { return *connection_; }
  SqlConnection* operator->() { return connection_.get(); }

 private:
  sqllogic::Backend backend_;
  std::filesystem::path path_;
  std::unique_ptr<SqlConnection> connection_;
};

void expectSameContents(SqlConnection& tested, SqlConnection& reference, const std::string& where) {
  for (const auto& query : TransactionWorkload::contentQueries()) {
    ASSERT_EQ(tested.rows(query), reference.rows(query)) << where << "\n  contents: " << query;
  }
}

void expectSoundAndSame(SqlConnection& tested, SqlConnection& reference, const std::string& where) {
  for (const auto& check : TransactionWorkload::finalChecks()) {
    ASSERT_EQ(tested.rows(check), reference.rows(check)) << where << "\n  check: " << check;
  }
  ASSERT_EQ(tested.rows("PRAGMA integrity_check"), (std::vector<std::string>{"'ok'"})) << where;
  ASSERT_EQ(tested.rows("INSERT INTO ft(ft) VALUES ('integrity-check')"), std::vector<std::string>{}) << where;
}

class TransactionDifferential : public ::testing::TestWithParam<std::tuple<sqllogic::Backend, unsigned>> {};

TEST_P(TransactionDifferential, EveryStepGivesTheReferenceResults) {
  const auto& [backend, seed] = GetParam();
  SKIP_UNLESS_AVAILABLE(backend);
  ScratchDir dir("transactions");
  ReopenableConnection tested(backend, dir.path() / "tested.db");
  ReopenableConnection reference(sqllogic::referenceBackend(), dir.path() / "reference.db");
  ASSERT_TRUE(tested->isOpen() && reference->isOpen());
  for (const auto& sql : TransactionWorkload::schema()) {
    ASSERT_EQ(tested->exec(sql), versioned::kSqliteOk) << sql << ": " << tested->error();
    ASSERT_EQ(reference->exec(sql), versioned::kSqliteOk) << sql << ": " << reference->error();
  }

  TransactionWorkload workload(seed);
  for (int step = 0; step < kSteps; ++step) {
    const WorkloadStep next = workload.next();
    const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " +
                              (next.kind == WorkloadStep::Kind::Reopen ? "reopen" : next.sql);
    switch (next.kind) {
      case WorkloadStep::Kind::Reopen:
        tested.reopen();
        reference.reopen();
        ASSERT_NO_FATAL_FAILURE(expectSameContents(*tested, *reference, where));
        continue;
      case WorkloadStep::Kind::Query:
        ASSERT_EQ(tested->rows(next.sql), reference->rows(next.sql)) << where;
        break;
      case WorkloadStep::Kind::Statement: {
        const int testedRc = tested->exec(next.sql);
        const int referenceRc = reference->exec(next.sql);
        ASSERT_EQ(testedRc, referenceRc) << where << "\n  " << tested->error() << "\n  versus " << reference->error();
        ASSERT_EQ(tested->changes(), reference->changes()) << where;
        break;
      }
    }
    if (workload.compareNow()) {
      ASSERT_NO_FATAL_FAILURE(expectSameContents(*tested, *reference, where));
    }
  }

  const std::string end = "seed " + std::to_string(seed) + ", end";
  ASSERT_EQ(tested->exec("COMMIT"), reference->exec("COMMIT")) << end;
  ASSERT_NO_FATAL_FAILURE(expectSameContents(*tested, *reference, end));
  ASSERT_NO_FATAL_FAILURE(expectSoundAndSame(*tested, *reference, end));
  tested.reopen();
  reference.reopen();
  ASSERT_NO_FATAL_FAILURE(expectSameContents(*tested, *reference, end + " after reopening"));
  ASSERT_NO_FATAL_FAILURE(expectSoundAndSame(*tested, *reference, end + " after reopening"));
}

// Seeds 322 and 340 reach a deferred transaction that reads before it writes right after a rolled-back
// transaction had drained a large row to the log.
INSTANTIATE_TEST_SUITE_P(Seeds, TransactionDifferential,
                         ::testing::Combine(::testing::Values(sqllogic::engineStockBackend(),
                                                              sqllogic::engineVersionedBackend()),
                                            ::testing::ValuesIn(versioned::differentialSeeds(
                                                {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 322u, 340u}))),
                         [](const auto& info) { return versioned::backendSeedName(info); });

}  // namespace
