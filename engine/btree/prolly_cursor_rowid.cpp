// The rowids the SQL engine asks of versioned cursors besides their integer keys: the synthetic
// rowid of a row of a table without rowids, and the table rowid at the end of an index entry.
#include "btree/prolly_cursor.h"
#include "objects/synthetic_rowid.h"
#include "prolly/sort_key.h"
#include "record/record_format.h"

namespace {

int indexEntryCorrupt(const ProllyBtCursor* cur, const char* why) {
  sqlite3_log(SQLITE_CORRUPT, "vaskmere: database corruption: index entry of table %u %s", cur->iTable, why);
  return SQLITE_CORRUPT_BKPT;
}

// The integer that ends an index record: the rowid of the table row the entry stands for.
int trailingRowid(const ProllyBtCursor* cur, const uint8_t* record, int32_t length, i64* rowid) {
  record::HeaderWalk walk;
  constexpr uint64_t kSmallestHeader = 3;  // its own size and at least two serial types
  if (!walk.begin(record, static_cast<uint64_t>(length)) || walk.headerSize() < kSmallestHeader) {
    return indexEntryCorrupt(cur, "has a malformed record header");
  }
  record::Field field{};
  record::Field last{};
  bool any = false;
  int step;
  while ((step = walk.next(&field)) == 1) {
    last = field;
    any = true;
  }
  if (step < 0 || !any) return indexEntryCorrupt(cur, "has a malformed record");
  if (!record::serialTypeIsInteger(last.serialType)) return indexEntryCorrupt(cur, "does not end in an integer");
  *rowid = record::getInteger(record + last.offset, last.serialType);
  return SQLITE_OK;
}

// The key of the entry under the cursor when the entry stores no record beside it; false when it
// stores one or the cursor is on no entry.
bool keyOnlyEntry(ProllyBtCursor* cur, const uint8_t** key, int32_t* keyLength, int* rc) {
  if (cursorOnPendingEntry(cur)) {
    ProllyMutMapEntry* entry = nullptr;
    *rc = currentMutMapEntry(cur, &entry);
    if (*rc != SQLITE_OK || entry == nullptr || entry->nVal > 0) return false;
    *key = entry->pKey;
    *keyLength = entry->nKey;
    return true;
  }
  if (cur->tree.state != prolly::kCursorOnEntry) return false;
  const uint8_t* value = nullptr;
  int32_t valueLength = 0;
  prollyCursorValue(&cur->tree, &value, &valueLength);
  if (valueLength > 0) return false;
  cursorTreeKey(cur, key, keyLength);
  return true;
}

}  // namespace

i64 prollyBtCursorSyntheticRowid(BtCursor* pCur) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  if (resolveDeferredBackward(cur) != SQLITE_OK || cur->eState != prolly::kCursorValid) return 0;
  const uint8_t* key = nullptr;
  int32_t keyLength = 0;
  int rc = SQLITE_OK;
  if (!cursorEntryKey(cur, &key, &keyLength, &rc)) {
    if (rc != SQLITE_OK) tripCursor(cur, rc);
    return 0;
  }
  return vaskmereSyntheticRowidFromSortKey(key, keyLength, cur->pKeyInfo);
}

i64 prollyBtCursorSqlRowid(BtCursor* pCur) {
  const auto* cur = reinterpret_cast<const ProllyBtCursor*>(pCur);
  return cur->curIntKey ? prollyBtCursorIntegerKey(pCur) : prollyBtCursorSyntheticRowid(pCur);
}

int prollyBtCursorIndexRowid(BtCursor* pCur, i64* pRowid) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  if (cur->curIntKey || cur->eState != prolly::kCursorValid) return SQLITE_NOTFOUND;
  if (cur->isTableRoot) {
    *pRowid = prollyBtCursorSyntheticRowid(pCur);
    return cur->eState == prolly::kCursorFault ? cur->skipNext : SQLITE_OK;
  }
  int rc = SQLITE_OK;
  if (cur->pPayload == nullptr || cur->nPayload < 1) {
    // An entry stored as its key alone ends in the rowid: read it there instead of rebuilding the
    // whole record, which a range scan would otherwise pay on every entry.
    const uint8_t* key = nullptr;
    int32_t keyLength = 0;
    if (keyOnlyEntry(cur, &key, &keyLength, &rc)) {
      int64_t rowid = 0;
      rc = sortKeyLastInteger(key, keyLength, &rowid);
      if (rc == SQLITE_OK) *pRowid = rowid;
      if (rc == SQLITE_CORRUPT) return indexEntryCorrupt(cur, "has a key that does not decode");
      if (rc != SQLITE_NOTFOUND) return rc;
      rc = SQLITE_OK;  // the record decides
    } else if (rc != SQLITE_OK) {
      return rc;
    }
  }
  // The entry's record: stored beside the key, or rebuilt from it into the payload cache, where
  // the column reads that usually follow find it.
  const uint8_t* record = nullptr;
  int32_t length = 0;
  rc = getCursorPayload(cur, &record, &length);
  if (rc == SQLITE_CORRUPT) return indexEntryCorrupt(cur, "has a key that does not decode");
  if (rc != SQLITE_OK) return rc;
  if (record == nullptr) return SQLITE_NOTFOUND;
  return trailingRowid(cur, record, length, pRowid);
}
