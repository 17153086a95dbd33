// Several processes write tokened transactions, commit, collect and reopen while a killer sends
// SIGKILL at random. After every kill the file checks whole; at the end every token a worker was
// told had committed is there with all its rows, and every commit it was handed is on the branch.
// Runs a few seconds by default; VASKMERE_GC_STRESS_SECONDS and VASKMERE_GC_STRESS_WORKERS make it
// longer or wider, VASKMERE_GC_STRESS_SEED repeats a run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "btree/btree_kind.h"
#include "gc_stress_worker.h"
#include "sqlite3.h"
#include "store_fixture.h"

namespace {

constexpr int kDefaultSeconds = 3;
constexpr int kDefaultWorkers = 4;
constexpr int kMinPauseMs = 10;
constexpr int kMaxPauseMs = 250;

long environmentNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A connection of the checking process.
class Checker {
 public:
  explicit Checker(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, kStressBusyTimeoutMs);
  }
  ~Checker() { sqlite3_close(db_); }
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // "" or the error message.
  std::string exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? "" : sqlite3_errmsg(db_);
  }

  // Every row's columns joined by '|'; an error becomes the single row "error: <message>".
  std::vector<std::string> rows(const std::string& sql, const std::string& bound = "") {
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> out;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK && !bound.empty()) sqlite3_bind_text(stmt, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row += (i > 0 ? "|" : "") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
      out.push_back(row);
      rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return {"error: " + std::string(sqlite3_errmsg(db_))};
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// What the workers' journals say they were told.
struct Acknowledged {
  std::vector<std::pair<std::string, int>> tokens;
  std::vector<std::string> commits;
  int collections = 0;
};

void readJournal(const std::string& path, Acknowledged* acknowledged) {
  std::istringstream lines(readFile(path));
  std::string line;
  // A worker killed in the middle of a line leaves it without its newline: it was never acknowledged.
  while (std::getline(lines, line) && !lines.eof()) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "T") {
      std::string token;
      int rows = 0;
      fields >> token >> rows;
      acknowledged->tokens.emplace_back(token, rows);
    } else if (kind == "C") {
      std::string hash;
      fields >> hash;
      acknowledged->commits.push_back(hash);
    } else if (kind == "G") {
      ++acknowledged->collections;
    }
  }
}

class GcStress : public ::testing::Test {
 protected:
  void SetUp() override { vaskmereSetVersionedOpenEnabled(true); }
  void TearDown() override {
    for (pid_t pid : pids_) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    vaskmereSetVersionedOpenEnabled(false);
  }

  pid_t spawn(int id, unsigned seed) {
    const StressWorker worker{path_, journal(id), failures_, id, seed};
    const pid_t pid = fork();
    if (pid == 0) runStressWorker(worker);
    return pid;
  }

  std::string journal(int id) const { return dir_.file("journal-" + std::to_string(id)); }

  // A worker that ended by itself failed; its message is in the failure file.
  void expectAllRunning() {
    for (pid_t& pid : pids_) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        ADD_FAILURE() << "a worker ended by itself (status " << status << "): " << readFile(failures_);
      }
    }
  }

  void expectWholeFile(const std::string& when) {
    Checker check(path_);
    EXPECT_EQ(check.rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << when;
  }

  TempDir dir_;
  std::string path_ = dir_.file("stress.vaskmere");
  std::string failures_ = dir_.file("failures");
  std::vector<pid_t> pids_;
};

TEST_F(GcStress, KilledWorkersLoseNothingAcknowledged) {
  const long seconds = environmentNumber("VASKMERE_GC_STRESS_SECONDS", kDefaultSeconds);
  const long workers = environmentNumber("VASKMERE_GC_STRESS_WORKERS", kDefaultWorkers);
  const auto seed = static_cast<unsigned>(environmentNumber("VASKMERE_GC_STRESS_SEED", std::random_device{}()));
  std::mt19937 random(seed);
  SCOPED_TRACE("VASKMERE_GC_STRESS_SEED=" + std::to_string(seed));
  {
    Checker create(path_);
    ASSERT_EQ(create.exec(kStressSchema), "");
    ASSERT_EQ(create.rows("SELECT vask_commit('-A', '-m', 'schema')").size(), 1u);
  }

  for (int id = 0; id < workers; ++id) pids_.push_back(spawn(id, random()));
  int kills = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end && !HasFailure()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kMinPauseMs + random() % (kMaxPauseMs - kMinPauseMs)));
    expectAllRunning();
    if (HasFailure()) break;
    const int victim = static_cast<int>(random() % workers);
    kill(pids_[victim], SIGKILL);
    waitpid(pids_[victim], nullptr, 0);
    ++kills;
    expectWholeFile("after kill " + std::to_string(kills));
    pids_[victim] = spawn(victim, random());
  }
  expectAllRunning();
  for (pid_t& pid : pids_) {
    if (pid > 0) kill(pid, SIGKILL);
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = 0;
  }
  expectWholeFile("at the end");

  Acknowledged acknowledged;
  for (int id = 0; id < workers; ++id) readJournal(journal(id), &acknowledged);
  Checker check(path_);
  int lost = 0;
  for (const auto& [token, rows] : acknowledged.tokens) {
    const std::vector<std::string> found =
        check.rows("SELECT rows, (SELECT count(*) FROM items WHERE token = ?1) FROM tokens WHERE token = ?1", token);
    const std::string expected = std::to_string(rows) + "|" + std::to_string(rows);
    if (found != std::vector<std::string>{expected}) ++lost;
    EXPECT_EQ(found, std::vector<std::string>{expected}) << "token " << token;
  }
  const std::vector<std::string> log = check.rows("SELECT commit_hash FROM vask_log");
  const std::set<std::string> onBranch(log.begin(), log.end());
  for (const std::string& commit : acknowledged.commits) EXPECT_EQ(onBranch.count(commit), 1u) << "commit " << commit;
  EXPECT_EQ(check.rows("SELECT (SELECT count(*) FROM items) = (SELECT coalesce(sum(rows), 0) FROM tokens)"),
            std::vector<std::string>{"1"});
  EXPECT_GT(acknowledged.tokens.size(), 0u);

  std::printf("gc stress: %ld s, %ld workers, seed %u: %d kills, %zu acknowledged transactions (%d lost), "
              "%zu acknowledged commits, %d collections\n",
              seconds, workers, seed, kills, acknowledged.tokens.size(), lost, acknowledged.commits.size(),
              acknowledged.collections);
}

}  // namespace
