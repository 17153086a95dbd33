// What a versioned file's branches and commits hold, kept for a stock reference file as copies of
// it: a copy per commit, and per branch the head commit and the uncommitted state it was left
// in. Checking a branch out or resetting to its head puts the matching copy in the reference's
// place and reopens it, so the reference follows what version-control commands do to the
// versioned file.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sql_connection.h"

namespace versioned {

class ReferenceHistory {
 public:
  // The reference file is path; copies go to the folder beside it.
  ReferenceHistory(const sqllogic::Backend& backend, std::filesystem::path path);

  SqlConnection& db() { return *db_; }
  const std::string& currentBranch() const { return current_; }
  std::vector<std::string> branches() const;
  std::vector<std::string> commits() const;
  const std::string& head() const { return heads_.at(current_); }

  // The reference as it is now is what the commit holds; the current branch moves to it.
  void commit(const std::string& hash);
  void branch(const std::string& name);
  void checkout(const std::string& name);
  void resetHard();
  // The copy kept of a commit.
  std::filesystem::path commitFile(const std::string& hash) const;
  // What a branch other than the current one holds: the state it was left in, or its head.
  std::filesystem::path branchFile(const std::string& name) const;
  // Whether some commit holds a table of this name: only such tables have as-of tables.
  bool everCommitted(const std::string& table) const { return committedTables_.count(table) > 0; }

 private:
  void replaceWith(const std::filesystem::path& source);
  void open();

  sqllogic::Backend backend_;
  std::filesystem::path path_;
  std::unique_ptr<SqlConnection> db_;
  std::string current_ = "main";
  std::map<std::string, std::string> heads_;
  std::map<std::string, std::filesystem::path> working_;  // a branch left with a state of its own
  std::vector<std::string> commits_;
  std::set<std::string> committedTables_;
};

}  // namespace versioned
