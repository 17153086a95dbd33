// Random statement sequences around transactions: explicit, deferred and immediate transactions and
// nested savepoints that commit, roll back and release; multi-row statements that fail midway on
// UNIQUE, NOT NULL, CHECK, a trigger's RAISE or a virtual table's own constraint; FTS5 and R-tree
// tables written inside those transactions, also by triggers; rows larger than the chunk store's
// drain threshold; ANALYZE and counts that flush pending edits; schema changes, index builds and
// rebuilds; reopening the file. The same seed gives the same sequence.
#pragma once

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace versioned {

struct WorkloadStep {
  enum class Kind { Statement, Query, Reopen };
  Kind kind = Kind::Statement;
  std::string sql;  // empty for Reopen
};

class TransactionWorkload {
 public:
  explicit TransactionWorkload(unsigned seed) : random_(seed) {}

  // Tables, virtual tables and triggers, in order.
  static std::vector<std::string> schema();
  // Queries whose rows describe every table (long values by their length and ends).
  static std::vector<std::string> contentQueries();
  // What a run ends with: the database's and FTS5's integrity checks and the R-tree's check.
  static std::vector<std::string> finalChecks();

  WorkloadStep next();
  // Whether to compare the contents after the step just taken: not after every step, so that some
  // transactions write before they read.
  bool compareNow() { return pick(3) == 0; }

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  std::string number(int below) { return std::to_string(pick(below)); }
  // One transaction from its start to its end, so that many steps run inside one: it may read
  // before it writes, and ends in a commit or a rollback (opened by SAVEPOINT: a release, or a
  // rollback to its start and a release).
  void queueTransaction();
  WorkloadStep anyStep();
  std::string words();
  std::string uRow();
  std::string conflictVerb(const char* const* verbs, int count);
  std::string controlStatement();
  std::string uStatement();
  std::string wStatement();
  std::string ftsStatement();
  std::string rtreeStatement();
  std::string bigStatement();
  std::string schemaStatement();
  std::string readQuery();

  std::mt19937 random_;
  std::deque<WorkloadStep> queued_;
};

}  // namespace versioned
