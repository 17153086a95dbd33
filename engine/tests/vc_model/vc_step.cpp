/*
 * Joins strings into a step's SQL: values and procedure arguments go through quoted(), while
 * table, savepoint and procedure names go in bare and so must be valid identifiers as they stand.
 */
#include "vc_step.h"

namespace vc_model {
namespace {

// Doubles each single quote, so it's becomes 'it''s' and empty text becomes ''.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Table a gets the columns id and a_v; the UPDATE in sqlOf() builds the same column name, so
// change both together.
std::string createTableSql(const std::string& table) {
  return "CREATE TABLE " + table + "(id INTEGER PRIMARY KEY, " + table + "_v TEXT)";
}

std::string sqlOf(const Step& step) {
  const std::string key = std::to_string(step.key);
  switch (step.op) {
    case Op::kCreateTable: return createTableSql(step.table);
    case Op::kDropTable: return "DROP TABLE " + step.table;
    case Op::kInsert: return "INSERT INTO " + step.table + " VALUES(" + key + ", " + quoted(step.value) + ")";
    case Op::kUpdate:
      return "UPDATE " + step.table + " SET " + step.table + "_v = " + quoted(step.value) + " WHERE id = " + key;
    case Op::kDelete: return "DELETE FROM " + step.table + " WHERE id = " + key;
    case Op::kBegin: return "BEGIN";
    case Op::kCommit: return "COMMIT";
    case Op::kRollback: return "ROLLBACK";
    case Op::kSavepoint: return "SAVEPOINT " + step.name;
    case Op::kRelease: return "RELEASE " + step.name;
    case Op::kRollbackTo: return "ROLLBACK TO " + step.name;
    // Arguments x and y give name('x', 'y'), both as text; none gives name().
    case Op::kProcedure: {
      std::string sql = "SELECT " + step.name + "(";
      for (size_t i = 0; i < step.args.size(); ++i) sql += (i ? ", " : "") + quoted(step.args[i]);
      return sql + ")";
    }
    // The colon ends the key: 1 matches ids starting "1:", not "12:".
    case Op::kDeleteConflicts:
      return "DELETE FROM vask_conflicts_" + step.table + " WHERE vask_conflict_id LIKE '" + key + ":%'";
    case Op::kReopen: return "";
  }
  return "";
}

std::string lineOf(const Step& step) {
  if (step.op == Op::kReopen) return ".reopen";
  return "c" + std::to_string(step.connection) + ": " + sqlOf(step);
}

}  // namespace vc_model
