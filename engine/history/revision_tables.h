// What vask_diff_stat and vask_diff_summary share: their arguments (two revisions and an optional
// table name), the two catalogs they name, and the walk over the table names of both, each name
// with its entry on either side and, without a table argument, renames recognised by table number.
#pragma once

#include <cstdint>

#include "btree/sqlite_array.h"
#include "btree/table_catalog.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"
#include "vc/catalog_lists.h"

// The argument bits of the plan.
constexpr int kRevisionFromArgument = 1;
constexpr int kRevisionToArgument = 2;
constexpr int kRevisionTableArgument = 4;

// The plan: the last usable equality on each argument column, packed in argument order and omitted.
void revisionTablesBestIndex(sqlite3_index_info* info, int fromColumn);

// One name of the walk with its entries (null where a side lacks it).
struct RevisionTable {
  const char* name;
  const TableEntry* from;
  const TableEntry* to;
};

class RevisionTables {
 public:
  RevisionTables() = default;
  ~RevisionTables();
  RevisionTables(const RevisionTables&) = delete;
  RevisionTables& operator=(const RevisionTables&) = delete;

  // Reads the arguments, resolves the revisions and loads both catalogs. Without both revisions,
  // SQLITE_ERROR with "<table> requires from_ref and to_ref"; on a file that is not versioned,
  // SQLITE_ERROR (with the stock message on an ordinary SQL file); a revision that does not resolve
  // gives the resolver's code without a message.
  int start(sqlite3_vtab* vtab, const char* tableName, int plan, int argc, sqlite3_value** argv);

  // The next name: SQLITE_ROW, or SQLITE_DONE after the last.
  int next(RevisionTable* table);

  // The to-side entry with the from entry's table number whose name the from catalog lacks, when
  // its contents show it to be the same table (the test vask_status uses: a new table may take a
  // dropped one's number), or null; only without a table argument.
  const TableEntry* renamedTo(const TableEntry* from) const;
  // Whether the to-side entry is some from entry's rename.
  bool isRenameTarget(const TableEntry* to) const;

  const char* tableArgument() const { return table_; }
  bool hasTable(const char* name) const;  // in either catalog, ignoring case
  const ProllyHash& fromCatalog() const { return fromHash_; }
  const ProllyHash& toCatalog() const { return toHash_; }

 private:
  const TableEntry* byNameIgnoringCase(const CatalogList& list, const char* name) const;

  const char* table_ = nullptr;  // the table argument, as given (owned by the SQL engine's value)
  ProllyHash fromHash_{};
  ProllyHash toHash_{};
  CatalogList from_;
  CatalogList to_;
  CatalogNames fromNames_;
  CatalogNames toNames_;
  StatusCatalogIndex fromIndex_{};
  StatusCatalogIndex toIndex_{};
  sqlite3* db_ = nullptr;
  int32_t position_ = 0;  // over the from entries, then the to entries
  bool done_ = false;
};

// A scan's revisions in sqlite3_malloc memory, started (RevisionTables::start) from the filter's
// arguments: start's code, or SQLITE_NOMEM with *tables null. Whatever it returns, the caller frees
// *tables with revisionTablesFree.
int revisionTablesOpen(sqlite3_vtab* vtab, const char* tableName, int plan, int argc, sqlite3_value** argv,
                       RevisionTables** tables);
void revisionTablesFree(RevisionTables** tables);

