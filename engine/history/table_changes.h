// Which tables differ between two catalogs, by root and schema hash alone: the rows vask_diff lists
// for one commit or for the staged and working changes. Rows are read only to tell whether a table
// that appears or disappears holds any, and from the schema table for views and triggers.
#pragma once

#include <cstdint>

#include "btree/sqlite_array.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// The name that stands for every view and trigger.
inline constexpr const char* kViewsAndTriggersName = "vask_schemas";

struct TableChange {
  char* name;         // owned (sqlite3_malloc)
  const char* label;  // "STAGED", "WORKING", or null for a commit's row
  uint8_t dataChange;
  uint8_t schemaChange;
};

class TableChanges {
 public:
  TableChanges() = default;
  ~TableChanges() { clear(); }
  TableChanges(const TableChanges&) = delete;
  TableChanges& operator=(const TableChanges&) = delete;

  // Appends unless a filter is set and names another table. SQLITE_NOMEM.
  int add(const char* name, const char* label, bool dataChange, bool schemaChange);
  void clear();
  int32_t size() const { return rows_.size(); }
  const TableChange& operator[](int32_t i) const { return rows_[i]; }
  // Rows of other tables are not kept (null: every table).
  void setFilter(const char* filter) { filter_ = filter; }
  const char* filter() const { return filter_; }

 private:
  SqliteArray<TableChange> rows_;
  const char* filter_ = nullptr;
};

// Appends the changes from the old catalog to the new one in the new catalog's order (the views
// and triggers with the schema table), then the dropped tables in the old one's. Nothing for equal
// catalogs. With a table filter only that table is looked up; with the views-and-triggers name only
// the schema table is compared. The errors of loading catalogs, schema rows and trees.
int tableChangesBetween(sqlite3* db, const ProllyHash& oldCatalog, const ProllyHash& newCatalog, const char* label,
                        TableChanges* changes);
