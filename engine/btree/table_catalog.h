// The in-memory table catalog of a versioned database: one entry per SQL table or index, naming the
// root of its prolly tree and holding its uncommitted edits. Kept sorted by table number so lookups
// bisect; the array grows by doubling from 16 entries.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"

struct ProllyMutMap;

namespace prolly {
constexpr uint8_t kTableIntKey = 1;   // BTREE_INTKEY: a table with rowids
constexpr uint8_t kTableBlobKey = 2;  // BTREE_BLOBKEY: an index or a table without rowids
// Above this many entries the array's byte size would overflow a signed 32-bit allocation.
constexpr int32_t kCatalogMaxEntries = 22369621;
}  // namespace prolly

struct TableEntry {
  uint32_t tableNumber;  // the rootpage SQLite sees; 1 is the schema table
  ProllyHash root;       // empty: an empty table
  ProllyHash schemaHash;
  uint8_t flags;  // kTableIntKey or kTableBlobKey
  // Where the last append landed, valid only while the root is still appendHintRoot.
  uint8_t appendHintValid;
  int64_t appendHintKey;
  ProllyHash appendHintRoot;
  // Cached answer of tableEntryIsTableRoot.
  uint8_t tableRootKnown;
  uint8_t tableRoot;
  char* name;            // the table's name when this is a table's primary tree, else null
  ProllyMutMap* pending;  // uncommitted edits, or null
};

struct TableCatalog {
  TableEntry* entries;
  int32_t count;
  int32_t capacity;
  // Where catFind found an entry last: a statement looks its table up several times in a row
  // (cursor open, seek, write). Only a hint, checked against count and number before use.
  mutable int32_t lastFound;
};

// Frees a heap-allocated pending map and its contents; null does nothing.
void catFreePendingMap(ProllyMutMap* map);

// The entry with that number, or null.
TableEntry* catFind(const TableCatalog* catalog, uint32_t tableNumber);

// An existing entry only gets its flags replaced; otherwise a zeroed entry is inserted at its
// sorted position. Null when the array cannot grow.
TableEntry* catAdd(TableCatalog* catalog, uint32_t tableNumber, uint8_t flags);

// Frees the entry's name and pending map and closes the gap; an absent number does nothing.
void catRemove(TableCatalog* catalog, uint32_t tableNumber);

// Frees every entry's name and pending map, then the array; the catalog is left empty.
void catFree(TableCatalog* catalog);
