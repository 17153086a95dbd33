// What the model predicts each connection reads: its tables, vask_status, vask_branches,
// vask_merge_status and the conflict tables.
#include <algorithm>

#include "observation.h"
#include "vc_model.h"

namespace vc_model {
namespace {

std::string label(int commit) { return "#" + std::to_string(commit); }

// Appends one line per differing table, such as t|1|modified, where the number is 1 for staged and
// 0 for unstaged. New and modified tables come first, deleted ones after them.
void compareCatalogs(const Tables& before, const Tables& after, int staged, std::vector<std::string>& rows) {
  const std::string flag = "|" + std::to_string(staged) + "|";
  for (const auto& [name, tableRows] : after) {
    const auto old = before.find(name);
    if (old == before.end()) {
      rows.push_back(name + flag + "new table");
    } else if (old->second != tableRows) {
      rows.push_back(name + flag + "modified");
    }
  }
  for (const auto& [name, tableRows] : before) {
    if (!after.count(name)) rows.push_back(name + flag + "deleted");
  }
}

std::string sideText(const std::optional<std::string>& value) { return value ? *value : "NULL"; }

}  // namespace

// Not const: observing refreshes idle connections and registers history tables, so connections are
// read in index order.
std::vector<std::string> VcModel::observe() {
  std::vector<std::string> lines{"default " + defaultBranch_};
  for (int i = 0; i < connectionCount(); ++i) {
    const auto more = observeConnection(i);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

std::vector<std::string> VcModel::observeConnection(int index) {
  Connection& c = connections_[static_cast<size_t>(index)];
  // Inside a transaction the connection keeps reading its own session state.
  if (c.txn.kind == Transaction::Kind::kNone) refresh(c);
  const Session& s = c.session;
  const WorkingState& ws = s.state;
  ConnectionView view;
  view.branch = s.branch;
  view.tables = ws.work;

  const Catalog head = headCatalog(s);
  // Two comparisons in a row: head to staged, then staged to work. A table with a at the head, b
  // staged and c in work gets both t|1|modified and t|0|modified.
  if (ws.staged && ws.staged != head) compareCatalogs(tablesOf(head), *ws.staged, 1, view.status);
  const Catalog side = stagedSide(s);
  if (Catalog(ws.work) != side) compareCatalogs(tablesOf(side), ws.work, 0, view.status);
  for (const auto& table : ws.merge.conflicts.schema) {
    // The conflict replaces the table's first line, which is the staged one when there is one. The
    // bar in the prefix keeps t1 from matching t10.
    const auto row = std::find_if(view.status.begin(), view.status.end(),
                                  [&](const std::string& r) { return r.rfind(table + "|", 0) == 0; });
    if (row != view.status.end()) {
      *row = table + "|0|schema conflict";
    } else {
      view.status.push_back(table + "|0|schema conflict");
    }
  }

  for (const auto& name : branchOrder_) {
    const Dirty dirty = branchDirty(c, name);
    // -1 stands for kEither, where the model accepts both answers.
    const int shown = dirty == Dirty::kYes ? 1 : dirty == Dirty::kNo ? 0 : -1;
    view.branches.emplace_back(name, label(branches_.at(name).head), shown);
  }

  if (!ws.merge.merging) {
    view.merge = "0|NULL|NULL|NULL|NULL";
  } else {
    std::string source = label(ws.merge.commit);
    // The typed text counts only if it belongs to this merge's commit. Otherwise the first other
    // branch in list order whose head is that commit gives the name, and failing that the #n label
    // stays.
    if (s.mergeSourceCommit == ws.merge.commit && !s.mergeSourceText.empty()) {
      source = s.mergeSourceText;
    } else {
      for (const auto& name : branchOrder_) {
        if (name != s.branch && branches_.at(name).head == ws.merge.commit) {
          source = name;
          break;
        }
      }
    }
    // The set merges both kinds of conflict into one sorted list without repeats.
    std::set<std::string> unmerged(ws.merge.conflicts.schema);
    for (const auto& [table, rows] : ws.merge.conflicts.rows) unmerged.insert(table);
    std::string tables;
    for (const auto& table : unmerged) tables += (tables.empty() ? "" : ", ") + table;
    view.merge = "1|" + source + "|" + label(ws.merge.commit) + "|refs/heads/" + s.branch + "|" + tables;
  }

  std::map<std::string, int> counts;
  for (const auto& table : ws.merge.conflicts.schema) {
    // A schema conflict counts zero rows, and is listed only while the table is live.
    if (ws.work.count(table)) counts[table] = 0;
  }
  for (const auto& [table, rows] : ws.merge.conflicts.rows) {
    counts[table] = static_cast<int>(rows.size());
    std::vector<ConflictRowView> shown;
    for (size_t r = 0; r < rows.size(); ++r) {
      const ConflictRow& row = rows[r];
      const std::string key = std::to_string(row.key);
      const auto idOf = [&](const std::optional<std::string>& side) { return side ? key : std::string("NULL"); };
      const auto typeOf = [&](const std::optional<std::string>& side) {
        // mergeRows records a conflict only when both sides differ from the base, so an absent
        // side means a deletion. With base a, ours absent and theirs b, the types are removed and
        // modified; with no base row both are added.
        return !side ? "removed" : row.base ? "modified" : "added";
      };
      // The row id joins key and position in the list: key 7 in first place is 7:0.
      shown.push_back(ConflictRowView{key + ":" + std::to_string(r), idOf(row.base), sideText(row.base),
                                      idOf(row.ours), sideText(row.ours), typeOf(row.ours), idOf(row.theirs),
                                      sideText(row.theirs), typeOf(row.theirs)});
    }
    view.conflictRows.emplace_back(table, shown);
  }
  view.conflictCounts.assign(counts.begin(), counts.end());

  // vask_history_<table>: every row the table held in each commit the head reaches. A name not
  // registered yet is looked up in the commits reachable now. A table neither live nor reachable
  // any more is refused when the table connects again, which the model does not follow.
  const auto reachable = reachableTableNames(c);
  for (const auto& table : kTableNames) {
    // One missing name registers all reachable names, and they stay registered for later
    // observations.
    if (!c.history.count(table)) c.history.insert(reachable.begin(), reachable.end());
    if (!c.history.count(table)) {
      view.history.emplace_back(table, "error: no such table: vask_history_" + table);
      continue;
    }
    size_t rows = 0;
    // Counts from the session's head only, the head included: 2 rows there and 1 in its parent
    // give 3. A table found only on another branch therefore reads 0 without an error.
    for (int commit : ancestorsOf(s.head)) {
      const Tables tables = tablesOf(commits_[static_cast<size_t>(commit)].tables);
      if (tables.count(table)) rows += tables.at(table).size();
    }
    const std::string count = std::to_string(rows);
    const bool found = ws.work.count(table) || reachable.count(table);
    view.history.emplace_back(
        table, found ? count : "{ " + count + "| error: table not found in reachable refs: " + table + "}");
  }
  return linesOf(index, view);
}

}  // namespace vc_model
