// What one connection reads after a step, in one form for the model's prediction and the engine's
// answers, so that both print the same lines and a difference shows as a differing line. Commits
// appear by the model's numbers ("#3"); a hash the run never bound prints as "?<hash>". Where the
// model leaves an answer open, its line ends in "{<one>|<other>}" and matches either ending.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "model_types.h"

namespace vc_model {

// One row of vask_conflicts_<table>, with NULL for a side that has no row.
struct ConflictRowView {
  std::string conflictId;  // "<key>:<position>"
  std::string baseId, baseValue, ourId, ourValue, ourType, theirId, theirValue, theirType;
};

struct ConnectionView {
  std::string branch;                     // active_branch()
  Tables tables;                          // every user table and its rows
  std::vector<std::string> status;        // vask_status rows, "<table>|<staged>|<status>"
  // vask_branches: name, head, dirty (1 or 0; -1 when the model leaves it open)
  std::vector<std::tuple<std::string, std::string, int>> branches;
  std::string merge;                      // vask_merge_status, columns joined by '|'
  std::vector<std::pair<std::string, int>> conflictCounts;  // vask_conflicts, by table name
  std::vector<std::pair<std::string, std::vector<ConflictRowView>>> conflictRows;  // per table with conflicts
  // For each name of kTableNames: count(*) of vask_history_<name>, or the error (the model may give
  // "{ <count>| <error>}").
  std::vector<std::pair<std::string, std::string>> history;
};

std::vector<std::string> linesOf(int connection, const ConnectionView& view);

// Whether the engine's lines are the model's: equal, but for the endings the model left open.
bool sameLines(const std::vector<std::string>& expected, const std::vector<std::string>& actual);

// The lines of one list that the other lacks (a line left open matches either ending).
std::vector<std::string> linesMissingFrom(const std::vector<std::string>& lines, const std::vector<std::string>& other);

}  // namespace vc_model
