// Keeping a table's indexes in step with a row written straight into its tree: the index entries
// of the old row go, those of the new row come.
#pragma once

#include <cstdint>

#include "btree/prolly_btree.h"

// A key description of the index (key columns, their collations and sort orders; BINARY gives no
// collation object), or null when out of memory. Released with sqlite3KeyInfoUnref.
KeyInfo* vaskmereKeyInfoOfIndex(sqlite3* db, Index* index);

// Puts into the map a delete of the index entry of the old record and an insert of the entry of
// the new record (each when given). intKey is the row's rowid on a table with rowids. SQLITE_MISUSE
// without a map; SQLITE_ERROR for an index over an expression or a virtual column, whose entries
// only the SQL engine can compute; SQLITE_CORRUPT for a malformed record.
int vaskmereIndexMutMapRowDelta(Table* table, Index* index, ProllyMutMap* map, const KeyInfo* keyInfo,
                                int64_t intKey, const uint8_t* oldRecord, int32_t oldLength,
                                const uint8_t* newRecord, int32_t newLength);

// Applies the delta to one index tree: root is read and replaced. flags are the entry's (blob keys
// when 0).
int vaskmereIndexApplyRowDelta(sqlite3* db, ProllyStore* store, ProllyHash* root, uint8_t flags, Table* table,
                               Index* index, int64_t intKey, const uint8_t* oldRecord, int32_t oldLength,
                               const uint8_t* newRecord, int32_t newLength);
