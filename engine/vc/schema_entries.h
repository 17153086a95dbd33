// The schema rows of any catalog (working, staged, head, or any commit's): the rows of its schema
// table (table 1, sqlite_master), loaded whole or one by name. Automatic indexes that only stand
// for a table without rowid's primary key are left out of the whole load.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

struct VaskmereSchemaEntry {
  char* name;        // owned
  char* tblName;     // owned
  char* sql;         // owned; null for automatic indexes
  char* type;        // owned: "table", "index", "view" or "trigger"
  int32_t rootpage;  // the object's table number; 0 where the row stores none
};

// Every schema row of the catalog, through the chunk store of the connection's main database, in
// rowid order; rows without a name are dropped. An absent or all-zero hash, an empty catalog or an
// empty schema table give none. SQLITE_CORRUPT for a catalog without its schema table or a
// malformed row; SQLITE_NOMEM; the catalog's and the tree's errors. On error the outputs are empty.
// Free with freeSchemaEntries.
int loadSchemaFromCatalog(sqlite3* db, const ProllyHash* catalog, VaskmereSchemaEntry** entries, int32_t* count);
void freeSchemaEntries(VaskmereSchemaEntry* entries, int32_t count);

// The first entry whose name equals `name` byte for byte, or null.
VaskmereSchemaEntry* findSchemaEntry(VaskmereSchemaEntry* entries, int32_t count, const char* name);

// Appends an entry that takes the four strings; the array grows to 16, then doubles. SQLITE_NOMEM
// when it cannot grow (the strings stay the caller's).
int appendSchemaEntry(VaskmereSchemaEntry** entries, int32_t* count, int32_t* capacity, char* name, char* tblName,
                      char* sql, char* type, int32_t rootpage);

// The schema row named `name` (byte for byte): SQLITE_OK with *found 1 and the entry, or with
// *found 0 when there is none, the name or hash is absent or the hash is all zero; errors as
// loadSchemaFromCatalog, with *found 0 and the entry cleared.
int loadSchemaEntryFromCatalog(sqlite3* db, const ProllyHash* catalog, const char* name, VaskmereSchemaEntry* entry,
                               int* found);

// Frees the four strings and zeroes the entry.
void clearSchemaEntry(VaskmereSchemaEntry* entry);
