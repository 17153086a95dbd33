// The catalog merge on a real file, installed as the merge procedure installs it: the merged
// catalog becomes the working tables inside a transaction, the schema-merge actions are replayed
// with ALTER TABLE and the listed indexes are rebuilt. Results are then read with SQL.
#pragma once

#include <string>
#include <vector>

#include "merge_fixture.h"

using Rows = std::vector<std::string>;

// What one merge gave back.
struct CatalogMergeRun {
  int rc = SQLITE_OK;
  std::string message;
  int32_t conflicts = 0;
  ProllyHash merged{};
  Rows actions;   // "table: +def -col old>new =>newtable", one per action
  Rows reindex;
  Rows rebuild;
};

// Frees a list of names the merge gave back (its reindex and rebuild lists).
void freeNames(char** list, int32_t count);

class CatalogMerge : public MergeFixture {
 protected:
  // The ancestor's tables, committed so that the per-table conflict tables exist for them.
  void base(const std::string& sql);
  // Opens a transaction and runs the merge of the three states on the working tables (ours').
  // With a clean result the merged catalog is installed and the actions replayed; with conflicts
  // the merged catalog is installed as it is (the actions wait for the resolution). The
  // transaction stays open.
  CatalogMergeRun merge(bool fullMerge = true);
  // Commits and reopens the file.
  void commitAndReopen();
  void reopen();
  std::string integrity() const { return db->value("PRAGMA integrity_check"); }
  // The session's stored conflicts, "table|rows" in stored order.
  Rows conflictTables() const;
};
