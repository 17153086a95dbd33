#include "gc_stress_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "btree/btree_kind.h"
#include "sqlite3.h"

const char* const kStressSchema =
    "CREATE TABLE tokens(token TEXT PRIMARY KEY, worker INTEGER, rows INTEGER);"
    "CREATE TABLE items(token TEXT, k INTEGER, v TEXT, PRIMARY KEY(token, k));"
    "CREATE INDEX items_v ON items(v);";

namespace {

constexpr int kMaxItemRows = 20;

// The answers a statement may give while other processes write, commit and collect.
bool documentedRefusal(int code, const char* message) {
  if ((code & 0xff) == SQLITE_BUSY) return true;  // also SQLITE_BUSY_SNAPSHOT
  static const char* const answers[] = {
      "gc requires exclusive access",
      "failed to acquire lock for gc",
      "database is locked by another connection",
      "commit conflict: another connection committed to this branch. Please retry your transaction.",
      "nothing to commit, working tree clean (use vask_add to stage changes)",
  };
  for (const char* answer : answers) {
    if (std::strcmp(message, answer) == 0) return true;
  }
  return false;
}

class Worker {
 public:
  explicit Worker(const StressWorker& setup) : setup_(setup), random_(setup.seed) {}

  [[noreturn]] void run() {
    journal_ = open(setup_.journal.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (journal_ < 0) fail("journal", SQLITE_CANTOPEN, "cannot open the journal");
    openConnection();
    for (;;) {
      const unsigned pick = random_() % 100;
      if (pick < 60) {
        writeTokenTransaction();
      } else if (pick < 72) {
        commitBranch();
      } else if (pick < 80) {
        collect();
      } else if (pick < 88) {
        sqlite3_close(db_);
        openConnection();
      } else {
        checkAtomicity();
      }
    }
  }

 private:
  enum class Answer { kDone, kRefused };

  [[noreturn]] void fail(const std::string& sql, int code, const char* message) {
    const std::string text = "worker " + std::to_string(setup_.id) + ": " + sql + " -> " + std::to_string(code) +
                             " " + message + "\n";
    const int file = open(setup_.failures.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (file >= 0) {
      (void)!write(file, text.data(), text.size());
      close(file);
    }
    _exit(kUnexpectedFailureExit);
  }

  void record(const std::string& line) {
    const std::string text = line + "\n";
    if (write(journal_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      fail("journal", SQLITE_IOERR, "short write");
    }
  }

  void openConnection() {
    db_ = nullptr;
    const int rc = sqlite3_open_v2(setup_.database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) fail("open", rc, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(db_, kStressBusyTimeoutMs);
  }

  // Runs one statement to its end; value receives the first column of the first row.
  Answer run(const std::string& sql, std::string* value = nullptr) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    bool first = true;
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (first && value != nullptr) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        *value = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      }
      first = false;
      rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE) return Answer::kDone;
    const int code = sqlite3_extended_errcode(db_);
    const char* message = sqlite3_errmsg(db_);
    if (!documentedRefusal(code, message)) fail(sql, code, message);
    return Answer::kRefused;
  }

  void rollBackIfOpen() {
    if (sqlite3_get_autocommit(db_) == 0) run("ROLLBACK");
  }

  void writeTokenTransaction() {
    const std::string token =
        "w" + std::to_string(setup_.id) + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter_);
    const int rows = 1 + static_cast<int>(random_() % kMaxItemRows);
    const std::string statements[] = {
        random_() % 2 == 0 ? "BEGIN" : "BEGIN IMMEDIATE",
        "INSERT INTO tokens VALUES('" + token + "', " + std::to_string(setup_.id) + ", " + std::to_string(rows) + ")",
        "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k + 1 < " + std::to_string(rows) +
            ") INSERT INTO items SELECT '" + token + "', k, hex(randomblob(12)) FROM n",
        "COMMIT",
    };
    for (const std::string& sql : statements) {
      if (run(sql) == Answer::kRefused) {
        rollBackIfOpen();
        return;
      }
    }
    record("T " + token + " " + std::to_string(rows));
  }

  void commitBranch() {
    std::string hash;
    const std::string sql = "SELECT vask_commit('-A', '-m', 'stress " + std::to_string(setup_.id) + "')";
    if (run(sql, &hash) == Answer::kDone) record("C " + hash);
  }

  void collect() {
    std::string result;
    if (run("SELECT vask_gc()", &result) == Answer::kRefused) return;
    long long removed = 0;
    long long kept = 0;
    if (std::sscanf(result.c_str(), "%lld chunks removed, %lld chunks kept", &removed, &kept) != 2) {
      fail("SELECT vask_gc()", SQLITE_OK, result.c_str());
    }
    record("G " + std::to_string(removed) + " " + std::to_string(kept));
  }

  // Every transaction lands whole: the item rows match the counts the token rows announce. The join
  // reads every table and index the transactions write.
  void checkAtomicity() {
    const char* sql =
        "SELECT (SELECT count(*) FROM items) = (SELECT coalesce(sum(rows), 0) FROM tokens) AND "
        "(SELECT count(*) FROM tokens JOIN items USING(token)) = (SELECT count(*) FROM items INDEXED BY items_v "
        "WHERE v IS NOT NULL)";
    std::string same;
    if (run(sql, &same) == Answer::kDone && same != "1") fail(sql, SQLITE_OK, "transactions landed in part");
  }

  const StressWorker& setup_;
  std::mt19937 random_;
  sqlite3* db_ = nullptr;
  int journal_ = -1;
  unsigned long long counter_ = 0;
};

}  // namespace

void runStressWorker(const StressWorker& worker) {
  vaskmereSetVersionedOpenEnabled(true);
  Worker(worker).run();
}
