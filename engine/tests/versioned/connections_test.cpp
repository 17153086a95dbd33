// Two connections or two processes on one file: a reader's snapshot and the writer's commits, a
// second writer turned away with SQLITE_BUSY, and writers killed at any point leaving exactly
// their committed transactions. Each runs on a stock file through the reference library (which
// proves the test itself) and on a versioned file through the engine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "sql_connection.h"

namespace {

using versioned::kSqliteBusy;
using versioned::kSqliteOk;
using versioned::ScratchDir;
using versioned::SqlConnection;

class Connections : public ::testing::TestWithParam<sqllogic::Backend> {
 protected:
  void SetUp() override { SKIP_UNLESS_AVAILABLE(GetParam()); }

  std::unique_ptr<SqlConnection> open(const std::filesystem::path& path) {
    auto connection = std::make_unique<SqlConnection>(GetParam(), path);
    EXPECT_TRUE(connection->isOpen());
    // A stock file lets a reader and a writer work side by side only in WAL mode.
    if (GetParam().name == "reference") {
      EXPECT_EQ(connection->exec("PRAGMA journal_mode=WAL"), kSqliteOk);
    }
    return connection;
  }

  ScratchDir dir_{"connections"};
  std::filesystem::path file_ = dir_.path() / "shared.db";
};

TEST_P(Connections, ReaderSeesACommitAtItsNextTransaction) {
  auto writer = open(file_);
  ASSERT_EQ(writer->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'first')"), kSqliteOk)
      << writer->error();
  auto reader = open(file_);
  ASSERT_EQ(reader->exec("BEGIN"), kSqliteOk);
  EXPECT_EQ(reader->rows("SELECT v FROM t ORDER BY id"), (std::vector<std::string>{"'first'"}));

  ASSERT_EQ(writer->exec("BEGIN; INSERT INTO t VALUES(2, 'second'); UPDATE t SET v = 'changed' WHERE id = 1"), kSqliteOk)
      << writer->error();
  EXPECT_EQ(reader->rows("SELECT v FROM t ORDER BY id"), (std::vector<std::string>{"'first'"}));
  ASSERT_EQ(writer->exec("COMMIT"), kSqliteOk) << writer->error();
  EXPECT_EQ(reader->rows("SELECT v FROM t ORDER BY id"), (std::vector<std::string>{"'first'"}))
      << "a read transaction keeps the snapshot it started with";

  ASSERT_EQ(reader->exec("COMMIT"), kSqliteOk);
  EXPECT_EQ(reader->rows("SELECT v FROM t ORDER BY id"), (std::vector<std::string>{"'changed'", "'second'"}));
}

TEST_P(Connections, SecondWriterIsBusyUntilTheFirstCommits) {
  auto first = open(file_);
  ASSERT_EQ(first->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"), kSqliteOk) << first->error();
  auto second = open(file_);
  ASSERT_EQ(first->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(1, 'one')"), kSqliteOk) << first->error();

  EXPECT_EQ(second->exec("BEGIN IMMEDIATE"), kSqliteBusy);
  EXPECT_EQ(second->exec("INSERT INTO t VALUES(2, 'two')"), kSqliteBusy);
  EXPECT_EQ(second->rows("SELECT count(*) FROM t"), (std::vector<std::string>{"0"}));

  ASSERT_EQ(first->exec("COMMIT"), kSqliteOk) << first->error();
  ASSERT_EQ(second->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(2, 'two'); COMMIT"), kSqliteOk) << second->error();
  EXPECT_EQ(first->rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2"}));
}

// In exclusive locking mode a connection keeps its lock from its first access on: other writers stay
// out until it is back in normal mode and has run a statement, and it still sees whatever they committed
// before it took the lock. (A stock file in its rollback journal, as exclusive mode is meant for.)
TEST_P(Connections, ExclusiveLockingModeKeepsOtherWritersOutUntilNormalAgain) {
  auto holder = std::make_unique<SqlConnection>(GetParam(), file_);
  ASSERT_EQ(holder->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'one')"), kSqliteOk)
      << holder->error();
  auto other = std::make_unique<SqlConnection>(GetParam(), file_);
  ASSERT_EQ(other->exec("INSERT INTO t VALUES(2, 'two')"), kSqliteOk) << other->error();

  ASSERT_EQ(holder->exec("PRAGMA locking_mode=EXCLUSIVE"), kSqliteOk) << holder->error();
  EXPECT_EQ(holder->rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2"}))
      << "a commit made before the lock was taken is seen";
  EXPECT_EQ(other->exec("INSERT INTO t VALUES(3, 'three')"), kSqliteBusy);
  ASSERT_EQ(holder->exec("INSERT INTO t VALUES(4, 'four')"), kSqliteOk) << holder->error();
  EXPECT_EQ(other->exec("INSERT INTO t VALUES(3, 'three')"), kSqliteBusy) << "the holder's own commit keeps the lock";
  EXPECT_EQ(holder->rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2", "4"}));

  ASSERT_EQ(holder->exec("PRAGMA locking_mode=NORMAL"), kSqliteOk) << holder->error();
  EXPECT_EQ(holder->rows("SELECT count(*) FROM t"), (std::vector<std::string>{"3"}));
  ASSERT_EQ(other->exec("INSERT INTO t VALUES(3, 'three')"), kSqliteOk) << other->error();
  EXPECT_EQ(holder->rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// A writer process that runs numbered transactions of kRowsPerTransaction rows each (rebuilding the
// index in each), telling the parent over a pipe when a transaction's rows are written ('w') and
// when it committed ('c'). In lockstep it waits for the parent's go-ahead after each message, so the
// parent kills it at a known point; otherwise it runs free and is killed wherever it happens to be.
constexpr int kRowsPerTransaction = 25;

[[noreturn]] void runWriter(const sqllogic::Backend& backend, const std::filesystem::path& file, int toParent,
                            int fromParent, bool lockstep) {
  SqlConnection db(backend, file);
  if (!db.isOpen()) _exit(2);
  // Nothing the kernel already holds is lost when a process dies; skipping fsync keeps this fast.
  db.exec("PRAGMA synchronous=OFF");
  const auto last = db.rows("SELECT coalesce(max(txn), 0) FROM log");
  if (last.size() != 1 || last[0] == "error") _exit(3);
  for (int txn = std::stoi(last[0]) + 1;; ++txn) {
    std::string sql = "BEGIN; UPDATE counter SET n = n + 1;";
    for (int k = 0; k < kRowsPerTransaction; ++k) {
      sql += " INSERT INTO log(txn, k, pad) VALUES(" + std::to_string(txn) + ", " + std::to_string(k) +
             ", randomblob(" + std::to_string(40 + (txn * 31 + k * 17) % 400) + "));";
    }
    // The index rebuilt with the new rows inside the transaction, so kills land inside builds too.
    sql += " REINDEX log_txn;";
    if (db.exec(sql) != kSqliteOk) _exit(4);
    for (const char* step : {"w", "c"}) {
      if (step[0] == 'c' && db.exec("COMMIT") != kSqliteOk) _exit(5);
      if (write(toParent, step, 1) != 1) _exit(6);
      char go;
      if (lockstep && read(fromParent, &go, 1) != 1) _exit(7);
    }
  }
}

TEST_P(Connections, KilledWritersLeaveExactlyTheirCommittedTransactions) {
  {
    auto setup = open(file_);
    ASSERT_EQ(setup->exec("CREATE TABLE log(id INTEGER PRIMARY KEY, txn INTEGER, k INTEGER, pad BLOB);"
                          "CREATE INDEX log_txn ON log(txn, k);"
                          "CREATE TABLE counter(n INTEGER); INSERT INTO counter VALUES(0)"),
              kSqliteOk)
        << setup->error();
  }
  std::mt19937 random(20261213);
  int committed = 0;  // transactions the writers reported committed
  for (int round = 0; round < 24; ++round) {
    const bool lockstep = round % 2 == 0;
    const int messages = 1 + static_cast<int>(random() % 6);  // kill after this many
    int toParent[2], fromParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(fromParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(toParent[0]);
      close(fromParent[1]);
      runWriter(GetParam(), file_, toParent[1], fromParent[0], lockstep);
    }
    close(toParent[1]);
    close(fromParent[0]);
    bool killedInside = false;  // the last message was "rows written", not "committed"
    for (int m = 0; m < messages; ++m) {
      char step = 0;
      ASSERT_EQ(read(toParent[0], &step, 1), 1) << "the writer stopped early, round " << round;
      killedInside = step == 'w';
      if (step == 'c') ++committed;
      if (lockstep && m + 1 < messages) {
        ASSERT_EQ(write(fromParent[1], "g", 1), 1);
      }
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(toParent[0]);
    close(fromParent[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status) << ", round " << round;

    auto check = open(file_);
    const auto counts = check->rows("SELECT count(*), coalesce(max(txn), 0), count(DISTINCT txn) FROM log");
    ASSERT_EQ(counts.size(), 1u);
    const auto total = check->rows("SELECT n FROM counter");
    const auto partial = check->rows("SELECT txn FROM log GROUP BY txn HAVING count(*) <> " +
                                     std::to_string(kRowsPerTransaction) + " OR min(k) <> 0 OR max(k) <> " +
                                     std::to_string(kRowsPerTransaction - 1));
    EXPECT_TRUE(partial.empty()) << "transactions with some of their rows: " << partial[0] << ", round " << round;
    // In lockstep the writer is stopped at the message, so the file holds exactly what it reported.
    const int found = std::stoi(total.at(0));
    if (lockstep) {
      EXPECT_EQ(found, committed) << "round " << round << (killedInside ? ", killed inside a transaction" : "");
    } else {
      EXPECT_GE(found, committed) << "round " << round;
      committed = found;
    }
    const std::string n = std::to_string(found);
    EXPECT_EQ(counts[0], std::to_string(found * kRowsPerTransaction) + "|" + n + "|" + n) << "round " << round;
    EXPECT_EQ(check->rows("PRAGMA integrity_check"), (std::vector<std::string>{"'ok'"})) << "round " << round;
    EXPECT_EQ(check->rows("SELECT count(*) FROM log INDEXED BY log_txn WHERE txn > 0"),
              (std::vector<std::string>{std::to_string(found * kRowsPerTransaction)}));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Connections,
                         ::testing::Values(sqllogic::referenceBackend(), sqllogic::engineVersionedBackend()),
                         [](const auto& info) { return info.param.name == "reference" ? "Reference" : "Versioned"; });

}  // namespace
