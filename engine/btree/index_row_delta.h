// Index entries of rows written outside the SQL engine's statements (a merge taking theirs' rows,
// a conflict resolved with --theirs, a raw row edit): the same entries, byte for byte, that the
// SQL engine writes for the row.
//
// An entry's key is the sort key (prolly/sort_key.h) of the index record: the values of the
// index's columns in index order (for a table with rowids the rowid is the last of them; for a
// table without rowid the primary-key columns). Its value is empty when the key gives the record
// back, else the record itself: for a unique index whose key columns are all NOT NULL (its key
// description keeps the columns after them out of the key), a NOCASE or RTRIM collation, or a REAL
// value. A partial index has entries only for the rows its WHERE condition holds for.
#pragma once

#include <cstdint>

#include "btree/index_terms.h"
#include "btree/prolly_btree.h"

// The SQL engine's key description of the index: for a unique index whose key columns are never
// NULL, the key columns are the key fields and the rest follow; otherwise every column is a key
// field. BINARY gives no collation object. Null without an index or when out of memory. Released
// with sqlite3KeyInfoUnref.
KeyInfo* vaskmereKeyInfoOfIndex(sqlite3* db, Index* index);

// 1 when an entry of this record must carry the record as its value (see above); 0 otherwise, also
// for an unreadable record.
int indexKeyInfoNeedsPayload(const KeyInfo* keyInfo, const uint8_t* record, int32_t length);

// What the entries of one index need, built once and used for many rows (a whole merge).
struct VaskmereIndexEntryBuilder {
  Table* table = nullptr;
  Index* index = nullptr;
  KeyInfo* keyInfo = nullptr;  // owned
  IndexTerms* terms = nullptr;  // owned; only for expression terms, virtual columns, partial indexes

  VaskmereIndexEntryBuilder() = default;
  VaskmereIndexEntryBuilder(const VaskmereIndexEntryBuilder&) = delete;
  VaskmereIndexEntryBuilder& operator=(const VaskmereIndexEntryBuilder&) = delete;
  ~VaskmereIndexEntryBuilder();
};

// SQLITE_OK, SQLITE_NOMEM, or the error of preparing the index's terms (SQLITE_ERROR for an
// expression that cannot be rendered).
int vaskmereIndexEntryBuilderInit(VaskmereIndexEntryBuilder* builder, sqlite3* db, Table* table, Index* index);

// The entry of one row: *key (sqlite3_malloc, the caller's) and, when asked for and needed, *value
// (the record, the caller's); *included 0 (no key) when a partial index leaves the row out.
// intKey is the rowid of a table with rowids. SQLITE_CORRUPT for a malformed row; SQLITE_NOMEM;
// the term evaluation's error.
int vaskmereBuildIndexEntry(VaskmereIndexEntryBuilder* builder, const uint8_t* row, int32_t rowLength, int64_t intKey,
                            uint8_t** key, int32_t* keyLength, uint8_t** value, int32_t* valueLength, int* included);

// Puts into the map a delete of the old row's entry and an insert of the new row's (each when given
// and included); an entry whose key is unchanged ends as one insert, and an entry the change leaves as
// it was puts nothing. SQLITE_MISUSE without a map.
int vaskmereIndexMutMapRowDelta(VaskmereIndexEntryBuilder* builder, ProllyMutMap* map, int64_t intKey,
                                const uint8_t* oldRecord, int32_t oldLength, const uint8_t* newRecord,
                                int32_t newLength);

// Applies the delta to one index tree: root is read and replaced. flags are the entry's (blob keys
// when 0).
int vaskmereIndexApplyRowDelta(sqlite3* db, ProllyStore* store, ProllyHash* root, uint8_t flags, Table* table,
                               Index* index, int64_t intKey, const uint8_t* oldRecord, int32_t oldLength,
                               const uint8_t* newRecord, int32_t newLength);
