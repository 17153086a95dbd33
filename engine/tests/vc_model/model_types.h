// The values the version-control model keeps: table contents, catalogs, commits, merge state and
// what a branch's working set and a connection's session hold. Commits are numbered in the order
// the model made them; the run binds each number to the hash the engine gave it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vc_model {

// Every table has one fixed definition per name, so a table only ever differs by its rows.
using Rows = std::map<int64_t, std::string>;
using Tables = std::map<std::string, Rows>;
// A catalog by content; nullopt is the all-zero catalog (the seed commit's, or nothing staged),
// which compares unequal to every stored catalog, even one without tables.
using Catalog = std::optional<Tables>;

inline Tables tablesOf(const Catalog& catalog) { return catalog ? *catalog : Tables{}; }

struct Commit {
  std::vector<int> parents;
  Catalog tables;
};

struct ConflictRow {
  int64_t key = 0;
  std::optional<std::string> base, ours, theirs;
  bool operator==(const ConflictRow&) const = default;
};

struct Conflicts {
  std::map<std::string, std::vector<ConflictRow>> rows;  // data conflicts, by key within a table
  std::set<std::string> schema;  // tables in schema conflict
  bool empty() const { return rows.empty() && schema.empty(); }
  int count() const {
    int n = static_cast<int>(schema.size());
    for (const auto& [table, list] : rows) n += static_cast<int>(list.size());
    return n;
  }
  bool operator==(const Conflicts&) const = default;
};

struct MergeState {
  bool merging = false;
  int commit = -1;  // the commit being merged in
  Conflicts conflicts;
  bool operator==(const MergeState&) const = default;
};

// What a branch's working set records besides the head: the working tables, the staged catalog
// (nullopt: nothing staged, the head's catalog stands in) and a merge in progress.
struct WorkingState {
  Tables work;
  Catalog staged;
  MergeState merge;
  bool operator==(const WorkingState&) const = default;
};

struct StoredWorkingSet {
  WorkingState state;
  int recordedHead = -1;
  bool operator==(const StoredWorkingSet&) const = default;
};

struct Branch {
  int head = -1;
  std::optional<StoredWorkingSet> workingSet;
  bool operator==(const Branch&) const = default;
};

// A connection's session: its branch, the head it read and its working state. The merge source
// (the ref text a merge was started from) lives only here, never in a working set.
struct Session {
  std::string branch;
  int head = -1;
  WorkingState state;
  std::string mergeSourceText;
  int mergeSourceCommit = -1;
};

// The SQL transaction a connection holds: none, opened by BEGIN or opened by a SAVEPOINT. Its
// rollback points are taken when it starts to write (the first statement that writes, or a merge),
// not when it opens: the working state at that moment, and at each savepoint opened since. A
// transaction that never wrote rolls nothing back, not even what procedures changed in it.
struct Transaction {
  enum class Kind { kNone, kBegin, kSavepoint };
  Kind kind = Kind::kNone;
  bool writing = false;
  WorkingState atStart;
  std::vector<std::pair<std::string, WorkingState>> savepoints;
};

}  // namespace vc_model
