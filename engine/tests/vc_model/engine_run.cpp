/*
 * Plays script steps against real SQLite connections and turns what those connections read back
 * into text lines. A step goes through run on the connection it names, while observe asks each
 * connection in turn to fill a ConnectionView, which linesOf renders. Statements reach the engine
 * through rowsOf, so a failure arrives as an ordinary row beginning "error: " and has to be told
 * apart by its text. The handles in connections_ are shared by all calls and replaced together on
 * a reopen, so none may be kept across one.
 */
#include "engine_run.h"

#include "observation.h"
#include "support/query_rows.h"

namespace vc_model {
namespace {

// Cuts at each bar and always adds what follows the last one, so "1|a|" gives "1", "a" and "", and
// a row without a bar gives one field. Callers can therefore index an empty last column.
std::vector<std::string> fieldsOf(const std::string& row) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t bar = row.find('|'); bar != std::string::npos; bar = row.find('|', start)) {
    fields.push_back(row.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(row.substr(start));
  return fields;
}

// Searching backwards from position 0 can only match at the very start, so a value with "error: "
// further in does not count.
bool failed(const std::vector<std::string>& rows) { return rows.size() == 1 && rows[0].rfind("error: ", 0) == 0; }

}  // namespace

bool isCommitHash(const std::string& text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string CommitLabels::labelOf(const std::string& hash) const {
  const auto found = commits_.find(hash);
  return found == commits_.end() ? "?" + hash : "#" + std::to_string(found->second);
}

// The slots must exist before openAll, which writes a handle into each one. At least one
// connection is needed, since observe and headOf read through the first.
EngineRun::EngineRun(std::string path, int connections) : path_(std::move(path)) {
  connections_.resize(static_cast<size_t>(connections), nullptr);
  openAll();
}

EngineRun::~EngineRun() { closeAll(); }

void EngineRun::openAll() {
  for (auto& db : connections_) {
    sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Every statement commits on its own; waiting for the disk would only slow the run down.
    rowsOf(db, "PRAGMA synchronous=OFF");
  }
}

void EngineRun::closeAll() {
  for (auto& db : connections_) {
    sqlite3_close(db);
    // Cleared so that a repeated close passes null, which SQLite accepts as a no-op.
    db = nullptr;
  }
}

std::string EngineRun::run(const Step& step) {
  // A reopen concerns all connections, not just the step's own: all are closed before the first is
  // opened again, so no handle carries session state over.
  if (step.op == Op::kReopen) {
    closeAll();
    openAll();
    return "ok";
  }
  const auto rows = rowsOf(connections_[static_cast<size_t>(step.connection)], sqlOf(step));
  if (rows.empty()) return "ok";
  return rows[0];
}

std::vector<std::string> EngineRun::observe(const CommitLabels& labels) {
  std::vector<std::string> lines{"default " + rowsOf(connections_[0], "SELECT vask_default_branch()").at(0)};
  for (size_t i = 0; i < connections_.size(); ++i) {
    const auto more = observeConnection(static_cast<int>(i), labels);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

std::vector<std::string> EngineRun::observeConnection(int index, const CommitLabels& labels) {
  sqlite3* db = connections_[static_cast<size_t>(index)];
  std::vector<std::string> errors;
  // Each query's rows; a failing query leaves its error as a line of its own.
  const auto query = [&](const std::string& sql) {
    // A failed query yields no rows, so the loops below skip it and never index into the pieces of
    // an error text.
    auto rows = rowsOf(db, sql);
    if (failed(rows)) {
      errors.push_back("c" + std::to_string(index) + " " + sql + ": " + rows[0]);
      rows.clear();
    }
    return rows;
  };
  const auto label = [&](const std::string& text) { return isCommitHash(text) ? labels.labelOf(text) : text; };

  ConnectionView view;
  for (const auto& row : query("SELECT active_branch()")) view.branch = row;
  // The escape makes the underscore literal. Unescaped it matches any character, and 'vask_%'
  // would also hide a table called vaskets.
  for (const auto& name : query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' "
                                "ESCAPE '!' AND name NOT LIKE 'vask!_%' ESCAPE '!' ORDER BY name")) {
    // Creates the entry before reading rows, so an empty table still appears in the view.
    Rows& rows = view.tables[name];
    for (const auto& row : query("SELECT id, " + name + "_v FROM " + name + " ORDER BY id")) {
      const auto fields = fieldsOf(row);
      rows[std::stoll(fields[0])] = fields[1];
    }
  }
  view.status = query("SELECT table_name, staged, status FROM vask_status");
  for (const auto& row : query("SELECT name, hash, dirty FROM vask_branches")) {
    const auto fields = fieldsOf(row);
    view.branches.emplace_back(fields[0], label(fields[1]), std::stoi(fields[2]));
  }
  const std::string mergeStatus =
      "SELECT is_merging, source, source_commit, target, unmerged_tables FROM vask_merge_status";
  for (const auto& row : query(mergeStatus)) {
    auto fields = fieldsOf(row);
    for (auto& field : fields) field = label(field);
    view.merge = fields[0] + "|" + fields[1] + "|" + fields[2] + "|" + fields[3] + "|" + fields[4];
  }
  for (const auto& row : query("SELECT \"table\", num_conflicts FROM vask_conflicts ORDER BY 1")) {
    const auto fields = fieldsOf(row);
    view.conflictCounts.emplace_back(fields[0], std::stoi(fields[1]));
    // The zero count stays in the view, but the table's conflict rows are not asked for.
    if (fields[1] == "0") continue;
    const std::string& t = fields[0];
    std::vector<ConflictRowView> shown;
    const std::string columns = "vask_conflict_id, base_id, base_" + t + "_v, our_id, our_" + t +
                                "_v, our_diff_type, their_id, their_" + t + "_v, their_diff_type";
    for (const auto& conflict : query("SELECT " + columns + " FROM vask_conflicts_" + t)) {
      const auto f = fieldsOf(conflict);
      shown.push_back(ConflictRowView{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
    }
    view.conflictRows.emplace_back(t, shown);
  }
  for (const auto& table : kTableNames) {
    // Goes past the query helper on purpose of the value: a failing history read puts its error
    // text in the view instead of a separate error line.
    const auto rows = rowsOf(db, "SELECT count(*) FROM vask_history_" + table);
    view.history.emplace_back(table, rows.empty() ? "" : rows[0]);
  }
  auto lines = linesOf(index, view);
  lines.insert(lines.end(), errors.begin(), errors.end());
  return lines;
}

std::string EngineRun::headOf(const std::string& branch) {
  const auto rows = rowsOf(connections_[0], "SELECT hash FROM vask_branches WHERE name = '" + branch + "'");
  // An unknown branch gives an empty string; a failing statement gives its error line.
  return rows.empty() ? "" : rows[0];
}

std::string EngineRun::parentsLine(int connection, const std::string& hash, const CommitLabels& labels) {
  std::string line = "commit " + labels.labelOf(hash) + " parents";
  const std::string parents =
      "SELECT parent_hash FROM vask_commit_ancestors WHERE commit_hash = '" + hash + "' ORDER BY parent_index";
  // Ordering by parent_index keeps the first parent first. Text that is not a hash, such as an
  // error line, is shown unchanged.
  for (const auto& parent : rowsOf(connections_[static_cast<size_t>(connection)], parents)) {
    line += " " + (isCommitHash(parent) ? labels.labelOf(parent) : parent);
  }
  return line;
}

}  // namespace vc_model
