// Rows written straight into a table's tree, outside SQL statements: conflict resolution and the
// writable workspace tables hand over a table name, a row key and the row's new record.
#pragma once

#include <cstdint>

#include "btree/prolly_btree.h"

// A write transaction on the main database, with a savepoint level for each open savepoint of the
// connection. SQLITE_ERROR without a main btree; SQLITE_READONLY on a read-only revision.
int vaskmereEnsureWriteTxnAndSavepoints(sqlite3* db);

// Writes the row (a delete when record is null) into the named table of main and keeps its indexes
// in step. Blob-keyed tables take the key bytes, integer-keyed ones intKey. SQLITE_MISUSE without
// a connection or name; SQLITE_NOTFOUND for a table the catalog does not hold; SQLITE_CORRUPT when
// an index of the table is missing from the catalog. Other cursors on the table and its indexes
// are tripped: their trees were replaced.
int vaskmereApplyRawRowMutation(sqlite3* db, const char* tableName, const uint8_t* key, int32_t keyLength,
                                int64_t intKey, const uint8_t* record, int32_t recordLength);

// The row's current record, copied (*record null when there is no row or its stored value is
// empty), and whether the key is in the tree at all. Only an exact key match counts.
int readRowValue(ProllyStore* store, const TableEntry* entry, const uint8_t* key, int32_t keyLength, int64_t intKey,
                 uint8_t** record, int32_t* length, bool* found);
