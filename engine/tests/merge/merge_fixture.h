// Three states of one versioned file for merge tests, without branches: the ancestor's, ours' and
// theirs' tables are each written with SQL from the ancestor's catalog and stored as catalogs
// (canonical, so equal data gives equal roots). The working tables are ours' when a merge runs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btree/table_catalog.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "merge/table_data_merge.h"
#include "objects/conflicts_blob.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

// One stored catalog's entries, loaded and freed with the object.
class LoadedCatalog {
 public:
  LoadedCatalog(sqlite3* db, const ProllyHash& hash);
  ~LoadedCatalog();
  LoadedCatalog(const LoadedCatalog&) = delete;
  LoadedCatalog& operator=(const LoadedCatalog&) = delete;
  const TableEntry* named(const std::string& name) const;
  const TableEntry* numbered(uint32_t number) const;
  const TableEntry* entries = nullptr;
  int32_t count = 0;

 private:
  TableEntry* owned_ = nullptr;
};

// The result of the table-data step for one table.
struct TableMerge {
  int rc = SQLITE_OK;
  TableEntry merged{};
  std::vector<MergeIndexRootUpdate> indexRoots;
  ConflictTable* conflicts = nullptr;
  int32_t conflictTableCount = 0;
  int32_t conflictTotal = 0;
  TableMerge() = default;
  TableMerge(const TableMerge&) = delete;
  TableMerge& operator=(const TableMerge&) = delete;
  ~TableMerge() { freeConflictTables(conflicts, conflictTableCount); }
};

class MergeFixture : public ::testing::Test {
 protected:
  // Runs the setup SQL and stores the ancestor's catalog.
  void base(const std::string& sql);
  // Ours' and theirs' SQL, each run on the ancestor's tables; the working tables end as ours'.
  void sides(const std::string& oursSql, const std::string& theirsSql);
  void switchTo(const ProllyHash& catalog);

  // The table-data step for one table (no schema changes), on the working tables (ours').
  void mergeTable(const std::string& table, TableMerge* result);
  // Puts the merged roots of the table and its indexes into the working tables, inside the
  // caller's transaction.
  void install(const TableMerge& result);
  // Records the merge's conflicts in the session, as a merge leaves them, with theirs' catalog as
  // the merge commit stand-in, inside the caller's transaction (conflicts are never committed).
  void recordConflicts(const TableMerge& result);

  TempFolder folder;
  std::string path = folder.file("merge.db");
  std::unique_ptr<SqlDb> db = std::make_unique<SqlDb>(path);
  ProllyHash ancestor{};
  ProllyHash ours{};
  ProllyHash theirs{};
};

// Every (table number, root) of a catalog's entries, for comparing two catalogs' trees.
std::map<uint32_t, std::string> rootsOf(sqlite3* db, const ProllyHash& catalog);
