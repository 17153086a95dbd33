/*
 * Keeps a stock database file in step with branches and commits by copying whole files. commit()
 * stores the current file under a hash, checkout() saves the file of the branch being left and
 * brings in the other's, and resetHard() brings back the head. Heads start with commit(), so it
 * must run before branch(), head() or resetHard().
 */
#include "reference_history.h"

namespace versioned {

ReferenceHistory::ReferenceHistory(const sqllogic::Backend& backend, std::filesystem::path path)
    : backend_(backend), path_(std::move(path)) {
  // Also creates the parent folder, which must exist before open() can make the file.
  std::filesystem::create_directories(path_.parent_path() / "commits");
  std::filesystem::create_directories(path_.parent_path() / "branches");
  open();
}

void ReferenceHistory::open() {
  // Closes the old connection before the new one opens; assigning alone would overlap them.
  db_.reset();
  db_ = std::make_unique<SqlConnection>(backend_, path_);
  // Statements commit on their own; waiting for the disk would only slow the run down.
  db_->exec("PRAGMA synchronous=OFF");
  db_->exec("PRAGMA foreign_keys=ON");
}

std::vector<std::string> ReferenceHistory::branches() const {
  std::vector<std::string> names;
  for (const auto& [name, head] : heads_) names.push_back(name);
  return names;
}

std::vector<std::string> ReferenceHistory::commits() const { return commits_; }

std::filesystem::path ReferenceHistory::commitFile(const std::string& hash) const {
  return path_.parent_path() / "commits" / (hash + ".db");
}

void ReferenceHistory::commit(const std::string& hash) {
  // Between transactions a stock file in rollback-journal mode is whole on disk.
  std::filesystem::copy_file(path_, commitFile(hash), std::filesystem::copy_options::overwrite_existing);
  commits_.push_back(hash);
  for (const auto& name : db_->rows("SELECT name FROM sqlite_schema WHERE type = 'table'")) {
    committedTables_.insert(name.substr(1, name.size() - 2));  // 'name'
  }
  heads_[current_] = hash;
  // The commit now holds this state, so a copy from an earlier checkout is out of date.
  working_.erase(current_);
}

void ReferenceHistory::branch(const std::string& name) { heads_[name] = heads_.at(current_); }

void ReferenceHistory::checkout(const std::string& name) {
  if (name == current_) return;
  const auto left = path_.parent_path() / "branches" / (current_ + ".db");
  // Closing first rolls back an open transaction, so the copy holds committed rows only.
  db_.reset();
  std::filesystem::copy_file(path_, left, std::filesystem::copy_options::overwrite_existing);
  working_[current_] = left;
  current_ = name;
  replaceWith(branchFile(name));
}

std::filesystem::path ReferenceHistory::branchFile(const std::string& name) const {
  const auto kept = working_.find(name);
  return kept != working_.end() ? kept->second : commitFile(heads_.at(name));
}

void ReferenceHistory::resetHard() { replaceWith(commitFile(head())); }

void ReferenceHistory::replaceWith(const std::filesystem::path& source) {
  // A connection left open could go on using cached pages of the replaced file.
  db_.reset();
  std::filesystem::copy_file(source, path_, std::filesystem::copy_options::overwrite_existing);
  open();
}

}  // namespace versioned
