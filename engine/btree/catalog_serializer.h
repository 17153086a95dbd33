// The canonical catalog writer: equal database states must give equal catalog bytes, and so equal
// chunk hashes ("nothing to commit" and status rely on it). Before writing it reconciles three
// views of the schema: the catalog entries (numbers, roots, flags), the rows of the schema table
// (table 1 of those entries) and SQLite's live, parsed schema. Rows whose table is not in the
// entries are dropped, live objects the schema table lacks are added, table and index CREATE texts
// are canonicalised and hashed, every table and index is renumbered from 2 in the sorted order of
// the schema, and the schema table is rebuilt as a fresh tree before the blob is written.
#pragma once

#include <cstdint>

#include "btree/schema_rows.h"
#include "btree/sqlite_array.h"
#include "btree/table_catalog.h"

struct sqlite3;

// A schema row the caller supplies (merge passes the merged schema this way); not owned.
struct SchemaRowOverride {
  const char* name;
  const char* tblName;
  const char* sql;  // may be absent
  const char* type;
  uint32_t rootpage;
};

// What the writer needs of the btree whose catalog it serializes.
struct CatalogSerializeTarget {
  sqlite3* db;  // the owning connection; null: no live schema
  int dbIndex;  // where the connection attached the btree, -1 when it is not attached
  CatalogTrees trees;
  const TableCatalog* own;  // the btree's own catalog
  uint32_t userVersion;
  uint32_t applicationId;
};

// Serializes the entries (the btree's own catalog array or any other) as a kind 'F' blob in a new
// sqlite3_malloc buffer. Writes each entry's recomputed schema hash into the array. Overrides add
// schema rows; skipLiveSchema leaves out the rows of live objects the schema table lacks.
// SQLITE_NOMEM, SQLITE_CORRUPT for a malformed schema row, SQLITE_TOOBIG, or the error of the
// trees or of the live-schema queries; no blob on failure. Stores nothing.
int serializeCatalog(const CatalogSerializeTarget& target, TableEntry* entries, int32_t entryCount,
                     const SchemaRowOverride* overrides, int32_t overrideCount, bool skipLiveSchema, uint8_t** blob,
                     int32_t* length);

// serializeCatalog without overrides, with the live schema, that also gives for each entry of the
// blob, in written order, the position in entries it was written from. sources is left empty when
// two entries sort alike (their written order is not fixed).
int serializeCatalogInOrder(const CatalogSerializeTarget& target, TableEntry* entries, int32_t entryCount,
                            uint8_t** blob, int32_t* length, SqliteArray<int32_t>* sources);

// Recomputes the schema hash of every catalog entry from the canonical CREATE text of its live
// schema row in database dbName ("main" when null). SQLITE_CORRUPT for a row without name or text
// (SQLITE_NOMEM when the connection ran out of memory), with a rootpage out of range, or whose
// rootpage no entry has; the query's error otherwise.
int refreshSchemaHashes(sqlite3* db, const char* dbName, TableCatalog* catalog);


// ---- Entry points on a versioned btree ----

struct ProllyBtree;

// serializeCatalog for a btree: its connection, store, own catalog and meta values. skipLiveSchema
// is a flag (0 or 1). SQLITE_ERROR for a btree without a store.
int vaskmereSerializeCatalogEntriesForBtreeImpl(ProllyBtree* p, TableEntry* entries, int32_t entryCount,
                                                const SchemaRowOverride* overrides, int32_t overrideCount,
                                                int skipLiveSchema, uint8_t** blob, int32_t* length);

// Serializes the entries against the main database's btree, with live-schema additions.
// SQLITE_MISUSE without a connection; SQLITE_ERROR without a versioned main database.
int vaskmereSerializeCatalogEntries(sqlite3* db, TableEntry* entries, int32_t entryCount, uint8_t** blob,
                                   int32_t* length);

// Writes the btree's pending edits into its trees (inside a write transaction), refreshes the
// schema hashes from the live schema and serializes the btree's own catalog. SQLITE_ERROR for a
// handle that is not a versioned btree with a store.
int vaskmereFlushAndSerializeBtreeCatalog(ProllyBtree* p, uint8_t** blob, int32_t* length);

// refreshSchemaHashes of the btree's own catalog under the name its connection attached it as.
// SQLITE_MISUSE for a btree without a connection.
int vaskmereUpdateSchemaHashesForBtree(ProllyBtree* p);

// buildNamedStageSchemaRoot over the trees of the connection's main database; baseRoot may be null.
// SQLITE_ERROR without a versioned main database.
int vaskmereBuildNamedStageMasterRoot(sqlite3* db, const ProllyHash* sourceRoot, uint8_t sourceFlags,
                                      const ProllyHash* baseRoot, uint8_t baseFlags, const char* const* names,
                                      int32_t nameCount, const TableEntry* entries, int32_t entryCount,
                                      int takeViewsFromSource, ProllyHash* root);
