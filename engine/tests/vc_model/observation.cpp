#include "observation.h"

#include <algorithm>

namespace vc_model {
namespace {

constexpr const char* kEitherDirty = " dirty or not";

bool sameLine(const std::string& expected, const std::string& actual) {
  const size_t open = expected.find(kEitherDirty);
  if (open == std::string::npos) return expected == actual;
  const std::string clean = expected.substr(0, open);
  return actual == clean || actual == clean + " dirty";
}

}  // namespace

bool sameLines(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  return std::equal(expected.begin(), expected.end(), actual.begin(), actual.end(), sameLine);
}

std::vector<std::string> linesMissingFrom(const std::vector<std::string>& lines, const std::vector<std::string>& other) {
  std::vector<std::string> missing;
  for (const auto& line : lines) {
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
  std::sort(status.begin(), status.end());
  for (const auto& row : status) lines.push_back(c + "status " + row);
  for (const auto& [name, head, dirty] : view.branches) {
    lines.push_back(c + "branch " + name + " at " + head + (dirty > 0 ? " dirty" : dirty < 0 ? kEitherDirty : ""));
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
  return lines;
}

}  // namespace vc_model
