/*
 * Answers from the index's prolly tree whether a key's sort key leads fewer than two entries.
 * uniqueKeyHeldAlone first rules out states in which the tree cannot speak for the statement, then
 * seeks to the sort key and counts matching neighbours with startsWith. Those early exits return
 * SQLITE_OK with *alone false, so the question stays open for the caller; only a failed read comes
 * back as an error.
 */
#include "merge/unique_key_count.h"

#include <cstring>

#include "prolly/cursor.h"
#include "prolly/node.h"

namespace {

bool collationNamed(const char* collation, const char* name) {
  return sqlite3StrICmp(collation != nullptr ? collation : "BINARY", name) == 0;
}

// The value compares with the column's entries as it is: the column's affinity would not change
// its type in the statement's comparison.
bool typeKeptByAffinity(char affinity, int type) {
  // NULL against a typed column returns false below, and so does an integer against a TEXT column,
  // where 5 would become '5'.
  if (type == SQLITE_BLOB || affinity <= SQLITE_AFF_BLOB) return true;
  if (affinity == SQLITE_AFF_TEXT) return type == SQLITE_TEXT;
  if (affinity == SQLITE_AFF_REAL) return type == SQLITE_FLOAT;
  return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

bool keyDecidesEquality(Index* index, sqlite3_value* const* values) {
  const Table* table = index->pTable;
  for (int k = 0; k < index->nKeyCol; k++) {
    const int column = index->aiColumn[k];
    // A negative column number stands for the rowid or an expression, which has no entry in aCol
    // to take an affinity from.
    if (column < 0 || column >= table->nCol) return false;
    const int type = sqlite3_value_type(values[k]);
    if (!typeKeptByAffinity(table->aCol[column].affinity, type)) return false;
    const char* collation = index->azColl[k];
    if (collationNamed(collation, "NOCASE")) {
      if (type != SQLITE_TEXT) continue;
      // The text is fetched before its length, since fetching may convert the value and change the
      // byte count.
      const void* text = sqlite3_value_text(values[k]);
      if (text == nullptr || std::memchr(text, 0, static_cast<size_t>(sqlite3_value_bytes(values[k]))) != nullptr) {
        return false;
      }
    } else if (!collationNamed(collation, "BINARY") && !collationNamed(collation, "RTRIM")) {
      return false;
    }
  }
  return true;
}

bool startsWith(const ProllyCursor* cursor, const std::string& prefix) {
  if (cursor->state != prolly::kCursorOnEntry) return false;
  const ProllyNode* leaf = prolly::cursorLeaf(cursor);
  const int i = cursor->levels[cursor->depth].index;
  return static_cast<size_t>(prolly::nodeKeyLength(leaf, i)) >= prefix.size() &&
         std::memcmp(prolly::nodeKey(leaf, i), prefix.data(), prefix.size()) == 0;
}

}  // namespace

int uniqueKeyHeldAlone(sqlite3* db, Index* index, sqlite3_value* const* values, const std::string& sortKey,
                       bool* alone) {
  *alone = false;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr || p->tableStream != nullptr || sortKey.empty() ||
      !keyDecidesEquality(index, values)) {
    return SQLITE_OK;
  }
  const TableEntry* entry = catFind(&p->catalog, index->tnum);
  if (entry == nullptr || (entry->pending != nullptr && entry->pending->nEntry > 0)) return SQLITE_OK;
  ProllyCursor cursor;
  prollyCursorInit(&cursor, &p->pStore->chunkStore, &p->pStore->cache, &entry->root, entry->flags, 0);
  int res = 0;
  int rc = prollyCursorSeekBlob(&cursor, reinterpret_cast<const uint8_t*>(sortKey.data()),
                                static_cast<int32_t>(sortKey.size()), &res);
  int held = 0;
  // Two matches already settle the answer, so a run of 500 entries costs no more steps than a run
  // of two. No match at all also leaves *alone true.
  while (rc == SQLITE_OK && held < 2 && startsWith(&cursor, sortKey)) {
    held++;
    rc = prollyCursorNext(&cursor);
  }
  prollyCursorClose(&cursor);
  if (rc == SQLITE_OK) *alone = held < 2;
  return rc;
}
