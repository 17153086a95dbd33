// Rows of the schema table (sqlite_master, table 1 of a catalog) as the catalog code reads and
// rebuilds them. The table is an integer-keyed prolly tree; each value is an SQLite record of five
// columns: type (text), name (text), tbl_name (text), rootpage (integer), sql (text or NULL).
#pragma once

#include <cstdint>

#include "btree/table_catalog.h"
#include "prolly/cache.h"
#include "prolly/mut_map.h"

struct ChunkStore;

// One schema row in memory; the strings are owned and may be absent.
struct SchemaCatalogRow {
  int64_t rowid;
  uint32_t rootpage;         // as read (low 32 bits)
  uint32_t writtenRootpage;  // the rootpage a rebuilt schema table carries
  char* type;
  char* name;
  char* tblName;
  char* sql;
};

// Where the prolly trees of a catalog live.
struct CatalogTrees {
  ChunkStore* store;
  ProllyCache* cache;
};

// Reads the schema table of a catalog: the first entry numbered 1 gives its root and key kind
// (both reported; zero without such an entry, and then there are no rows). Rows come in key order
// in a new array freed with freeSchemaCatalogRows. SQLITE_CORRUPT for a record that is malformed,
// has fewer than five columns or a non-text string column; the tree's errors; SQLITE_NOMEM. On
// failure nothing is returned.
int loadSchemaCatalogRows(const CatalogTrees& trees, const TableEntry* entries, int32_t entryCount,
                          SchemaCatalogRow** rows, int32_t* rowCount, ProllyHash* root, uint8_t* flags);

void freeSchemaCatalogRows(SchemaCatalogRow* rows, int32_t count);
// Frees the strings one row owns.
void freeSchemaCatalogRow(SchemaCatalogRow* row);

// The five-column record of one schema row, in SQLite's record format with the narrowest integer
// type; an absent string is NULL. A new sqlite3_malloc buffer, or null when out of memory.
uint8_t* buildSchemaCatalogRecord(const char* type, const char* name, const char* tblName, uint32_t rootpage,
                                  const char* sql, int32_t* length);

// Collects schema records under keys 1, 2, 3 … and flushes them into a fresh tree.
class SchemaTableBuilder {
 public:
  SchemaTableBuilder();
  ~SchemaTableBuilder();
  SchemaTableBuilder(const SchemaTableBuilder&) = delete;
  SchemaTableBuilder& operator=(const SchemaTableBuilder&) = delete;

  int add(const char* type, const char* name, const char* tblName, uint32_t rootpage, const char* sql);
  // The root of a tree holding every record added, written with the given key-kind flags.
  int finish(const CatalogTrees& trees, uint8_t keyFlags, ProllyHash* root);

 private:
  ProllyMutMap map_;
  int64_t nextKey_ = 1;
};

// The schema table of a catalog that stages some tables: rows of the source schema table for the
// listed tables (for an index, its table is looked up in the list) and, when takeViewsFromSource,
// its views and triggers; every other row from the base schema table (when a non-empty base root
// is given). A base "table" row takes the number of the entry with its name, else the rootpage of
// the source's "table" row of that name, else keeps its own. Records are kept exactly as stored.
int buildNamedStageSchemaRoot(const CatalogTrees& trees, const ProllyHash& sourceRoot, uint8_t sourceFlags,
                              const ProllyHash* baseRoot, uint8_t baseFlags, const char* const* names,
                              int32_t nameCount, const TableEntry* entries, int32_t entryCount,
                              bool takeViewsFromSource, ProllyHash* root);
