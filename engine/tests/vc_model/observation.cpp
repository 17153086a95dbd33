/*
 * Turns a ConnectionView into text lines and compares lists of such lines. linesOf writes the
 * parts of a view in a fixed order, so sameLines can compare two lists position by position.
 * linesMissingFrom looks a line up anywhere in the other list, which suits a report of what
 * differs. Both comparisons rest on sameLine, which reads the open ending from its first argument
 * only.
 */
#include "observation.h"

#include <algorithm>

namespace vc_model {
namespace {

// A line the model leaves open ends in "{<one>|<other>}": the engine's line may end in either.
bool sameLine(const std::string& expected, const std::string& actual) {
  // The last brace counts, so an earlier one stays in the stem. "c0 branch f1 at #3{| dirty}"
  // splits into the stem "c0 branch f1 at #3" and the endings "" and " dirty".
  const size_t open = expected.rfind('{');
  const size_t bar = expected.find('|', open == std::string::npos ? 0 : open);
  // back() is reached only once a brace was found, so it never runs on an empty line.
  if (open == std::string::npos || bar == std::string::npos || expected.back() != '}') return expected == actual;
  const std::string stem = expected.substr(0, open);
  const std::string one = expected.substr(open + 1, bar - open - 1);
  // The 2 leaves out the bar and the closing brace.
  const std::string other = expected.substr(bar + 1, expected.size() - bar - 2);
  return actual == stem + one || actual == stem + other;
}

}  // namespace

bool sameLines(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  // With both ends given, lists of different length are unequal. The expected line must come
  // first, as sameLine takes it.
  return std::equal(expected.begin(), expected.end(), actual.begin(), actual.end(), sameLine);
}

std::vector<std::string> linesMissingFrom(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& other) {
  std::vector<std::string> missing;
  for (const auto& line : lines) {
    // Either list may be the model's, so both orders are tried. Position and repeats do not count:
    // one line in the other list answers for every equal line here.
    const bool found = std::any_of(other.begin(), other.end(),
                                   [&](const std::string& o) { return sameLine(line, o) || sameLine(o, line); });
    if (!found) missing.push_back(line);
  }
  return missing;
}

std::vector<std::string> linesOf(int connection, const ConnectionView& view) {
  const std::string c = "c" + std::to_string(connection) + " ";
  std::vector<std::string> lines{c + "on " + view.branch};
  for (const auto& [name, rows] : view.tables) {
    std::string line = c + "table " + name + ":";
    for (const auto& [key, value] : rows) line += " " + std::to_string(key) + "=" + value;
    lines.push_back(line);
  }
  std::vector<std::string> status = view.status;
  // Status rows are compared without regard to the order they were read in.
  std::sort(status.begin(), status.end());
  for (const auto& row : status) lines.push_back(c + "status " + row);
  for (const auto& [name, head, dirty] : view.branches) {
    lines.push_back(c + "branch " + name + " at " + head + (dirty > 0 ? " dirty" : dirty < 0 ? "{| dirty}" : ""));
  }
  lines.push_back(c + "merge " + view.merge);
  for (const auto& [table, count] : view.conflictCounts) {
    lines.push_back(c + "conflicts " + table + " " + std::to_string(count));
  }
  for (const auto& [table, rows] : view.conflictRows) {
    for (const auto& r : rows) {
      lines.push_back(c + "conflict " + table + " " + r.conflictId + ": base " + r.baseId + "=" + r.baseValue +
                      ", ours " + r.ourId + "=" + r.ourValue + " " + r.ourType + ", theirs " + r.theirId + "=" +
                      r.theirValue + " " + r.theirType);
    }
  }
  for (const auto& [table, rows] : view.history) {
    // An open text carries the space inside its endings: "{ 3| error}" after "a:" matches "a: 3".
    // A plain text gets the space here. front() needs a text that is not empty.
    lines.push_back(c + "history " + table + ":" + (rows.front() == '{' ? "" : " ") + rows);
  }
  return lines;
}

}  // namespace vc_model
