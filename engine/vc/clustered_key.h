// Records rebuilt from the clustered (primary-key) keys of tables without rowid: the key is a sort
// key (prolly/sort_key.h) of the key columns under the primary key's sort orders, and the record
// holds those fields in key order.
#pragma once

#include <cstdint>

#include "sqlite3.h"
#include "vc/column_info.h"

// For a live table without rowid of `main`. SQLITE_OK with a sqlite3_malloc record (the caller
// frees it), or with a null record when the key or name is missing, the key is empty, or the table
// is not in `main`, has a rowid or has no primary-key index; SQLITE_NOMEM; the decoder's error.
int vaskmereRecordFromClusteredKey(sqlite3* db, const char* table, const uint8_t* key, int32_t keyLength,
                                   uint8_t** record, int32_t* recordLength);

// The same with the key's shape (key column count and sort orders) taken from column information,
// so that it works for tables that exist only in history. A null record when the information is
// missing or describes a rowid table or no key.
int vaskmereRecordFromClusteredKeyCols(sqlite3* db, const VaskmereColInfo* columns, const uint8_t* key,
                                       int32_t keyLength, uint8_t** record, int32_t* recordLength);
