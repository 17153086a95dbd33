#include "model_merge.h"

#include <algorithm>

namespace vc_model {
namespace {

using Row = std::optional<std::string>;

Row rowAt(const Rows* rows, int64_t key) {
  if (rows == nullptr) return std::nullopt;
  const auto found = rows->find(key);
  return found == rows->end() ? Row{} : Row{found->second};
}

// Row by row; a key both sides changed differently keeps ours' row and is a conflict (the tables
// have one column besides the key, so no cell merge can settle it).
Rows mergeRows(const Rows* base, const Rows& ours, const Rows& theirs, std::vector<ConflictRow>& conflicts) {
  std::set<int64_t> keys;
  for (const Rows* rows : {base, &ours, &theirs}) {
    if (rows == nullptr) continue;
    for (const auto& [key, value] : *rows) keys.insert(key);
  }
  Rows merged;
  for (int64_t key : keys) {
    const Row b = rowAt(base, key), o = rowAt(&ours, key), t = rowAt(&theirs, key);
    Row kept = o;
    if (o != t && o == b) {
      kept = t;
    } else if (o != t && t != b) {
      conflicts.push_back(ConflictRow{key, b, o, t});
    }
    if (kept) merged[key] = *kept;
  }
  return merged;
}

std::vector<std::string> namesOf(const Tables& tables) {
  std::vector<std::string> names;
  for (const auto& [name, rows] : tables) names.push_back(name);
  return names;
}

// The schema table holds one row per table in name order, so two sides' rows at one position differ
// whenever the names there do. When both sides changed it and some table is added or dropped on
// both, its rows are merged by position. A position all three sides hold under three names reads as
// a table both sides renamed, and ours' row stays; where one side emptied a position the other
// changed, or both filled a new one differently, the merge cannot settle it, and every table both
// sides dropped is then in schema conflict.
std::set<std::string> droppedOnBothInConflict(const Tables& base, const Tables& ours, const Tables& theirs) {
  const auto b = namesOf(base), o = namesOf(ours), t = namesOf(theirs);
  std::set<std::string> droppedOnBoth;
  bool addedOnBoth = false;
  for (const auto& name : b) {
    if (!ours.count(name) && !theirs.count(name)) droppedOnBoth.insert(name);
  }
  for (const auto& name : o) addedOnBoth = addedOnBoth || (!base.count(name) && theirs.count(name));
  if (b == o || b == t || (droppedOnBoth.empty() && !addedOnBoth)) return {};
  const size_t rows = std::max({b.size(), o.size(), t.size()});
  const auto at = [](const std::vector<std::string>& names, size_t i) {
    return i < names.size() ? std::optional<std::string>(names[i]) : std::nullopt;
  };
  for (size_t i = 0; i < rows; ++i) {
    const auto base = at(b, i), mine = at(o, i), other = at(t, i);
    const bool renamedOnBoth = base && mine && other;
    if (mine != other && mine != base && other != base && !renamedOnBoth) return droppedOnBoth;
  }
  return {};
}

const Rows* tableOf(const Tables& tables, const std::string& name) {
  const auto found = tables.find(name);
  return found == tables.end() ? nullptr : &found->second;
}

}  // namespace

MergedCatalog mergeCatalogs(const Catalog& baseCatalog, const Catalog& oursCatalog, const Catalog& theirsCatalog) {
  const Tables base = tablesOf(baseCatalog), ours = tablesOf(oursCatalog), theirs = tablesOf(theirsCatalog);
  std::set<std::string> names;
  for (const Tables* tables : {&base, &ours, &theirs}) {
    for (const auto& [name, rows] : *tables) names.insert(name);
  }
  MergedCatalog result;
  for (const auto& name : names) {
    const Rows* b = tableOf(base, name);
    const Rows* o = tableOf(ours, name);
    const Rows* t = tableOf(theirs, name);
    if (o != nullptr && t != nullptr) {
      // Unchanged on one side takes the other; changed on both merges the rows (against an empty
      // ancestor when both added the table).
      std::vector<ConflictRow> conflicts;
      if (b != nullptr && *t == *b) {
        result.tables[name] = *o;
      } else if (b != nullptr && *o == *b) {
        result.tables[name] = *t;
      } else {
        result.tables[name] = mergeRows(b, *o, *t, conflicts);
      }
      if (!conflicts.empty()) result.conflicts.rows[name] = conflicts;
    } else if (b == nullptr) {
      result.tables[name] = o != nullptr ? *o : *t;  // added on one side
    } else if (o != nullptr) {
      // Theirs dropped it: gone when ours left it alone, else ours' table in schema conflict.
      if (*o != *b) {
        result.tables[name] = *o;
        result.conflicts.schema.insert(name);
      }
    } else if (t != nullptr && *t != *b) {
      result.conflicts.schema.insert(name);  // ours dropped what theirs changed
    }
  }
  if (baseCatalog && oursCatalog && theirsCatalog && result.conflicts.schema.empty()) {
    result.conflicts.schema = droppedOnBothInConflict(base, ours, theirs);
  }
  return result;
}

}  // namespace vc_model
