/*
 * Sets up the shared table and the feature branch, then commits changes to either side through one
 * connection. onBranch returns to main after a commit elsewhere, so each change starts from there.
 */
#include "merge_end_to_end.h"

void MergeEndToEnd::SetUp() {
  db = std::make_unique<SqlDb>(path);
  db->exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT); CREATE INDEX t_b ON t(b);"
      "INSERT INTO t VALUES(1, 'a1', 'b1'), (2, 'a2', 'b2');"
      "SELECT vask_commit('-Am', 'base'); SELECT vask_branch('feature');");
}

void MergeEndToEnd::onBranch(const std::string& branch, const std::string& sql, const std::string& message) {
  const bool away = branch != "main";
  if (away) {
    // error gives an empty text on success, and a failed ASSERT leaves only onBranch, not the
    // calling test.
    ASSERT_EQ(error("SELECT vask_checkout('" + branch + "')"), "");
  }
  db->exec(sql);
  ASSERT_EQ(error("SELECT vask_commit('-Am', '" + message + "')"), "");
  if (away) {
    ASSERT_EQ(error("SELECT vask_checkout('main')"), "");
  }
}

std::string MergeEndToEnd::headOf(const std::string& branch) const {
  return value("SELECT hash FROM vask_branches WHERE name='" + branch + "'");
}

Rows MergeEndToEnd::parentsOf(const std::string& commit) const {
  return rows("SELECT parent_hash FROM vask_commit_ancestors WHERE commit_hash='" + commit + "' ORDER BY parent_index");
}

std::string MergeEndToEnd::messageOf(const std::string& commit) const {
  return value("SELECT message FROM vask_log WHERE commit_hash='" + commit + "'");
}

void MergeEndToEnd::reopen() {
  // The old connection is closed first; assigning the new one directly would open the file while
  // the old connection still holds it.
  db.reset();
  db = std::make_unique<SqlDb>(path);
}
