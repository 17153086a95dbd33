// One step of a random version-control script: a statement on one of the connections, or closing
// and opening every connection again. The same step is interpreted by the model and run as SQL on
// the engine, and printed as one line of the script a failure reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vc_model {

enum class Op {
  kCreateTable,
  kDropTable,
  kInsert,
  kUpdate,
  kDelete,
  kBegin,
  kCommit,
  kRollback,
  kSavepoint,
  kRelease,
  kRollbackTo,
  kProcedure,         // SELECT <name>(<args>)
  kDeleteConflicts,   // DELETE FROM vask_conflicts_<table> for the conflicts of one key
  kReopen,
};

struct Step {
  int connection = 0;
  Op op = Op::kReopen;
  std::string table;
  int64_t key = 0;
  std::string value;
  std::string name;  // procedure or savepoint
  std::vector<std::string> args;
};

// The names of the tables scripts use.
inline const std::vector<std::string> kTableNames = {"a", "b", "c"};

// The definition every table of that name has: each name its own column, so that a dropped table
// and a created one never read as a rename.
std::string createTableSql(const std::string& table);

// The statement the step runs (empty for a reopen).
std::string sqlOf(const Step& step);

// The script line: the connection and the statement, or ".reopen".
std::string lineOf(const Step& step);

}  // namespace vc_model
