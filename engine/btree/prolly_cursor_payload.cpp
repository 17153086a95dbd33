// The key and the record under a versioned cursor: in place from a cached node or a pending entry,
// with a zero tail materialized only when the whole payload is asked for, or rebuilt from a sort
// key when an index stores only its key.
#include <cstring>

#include "btree/prolly_cursor.h"
#include "prolly/sort_key.h"

namespace {

// Finds the bytes of the row under a cursor and hands them out as a pointer, a size or a copied
// range. A pending entry is preferred over the tree entry, and getCursorPayload leaves its result
// in pPayload and nPayload, which later reads reuse until the cache is cleared. Sizes and ranges
// of integer-keyed rows are served without filling that cache, so a long zero tail need not be
// allocated. Most entry points first settle a deferred backward step, because until then the
// cached row may not be the current one.
constexpr i64 kMaxRecordSize = 0x40000000;

// Where the reading operations find a row whose payload could not be produced: never null, so
// the SQL engine's column reader can always look at it. The cursor fault tells the error.
constexpr uint8_t kEmptyRecord[] = {0x01};

// Joins the stored bytes and their zeros into one buffer: 3 bytes with 5 zeros give a payload of
// 8. The old cached payload is cleared only after the allocation succeeds, so a failure leaves it
// in place.
int cachePayloadZeroTail(ProllyBtCursor* cur, const uint8_t* data, int32_t n, int64_t zeros) {
  int64_t total = static_cast<int64_t>(n) + zeros;
  // nPayload is a 32-bit signed length, so a larger total could not be recorded.
  if (total > 2147483647) return SQLITE_TOOBIG;
  auto* buffer = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(total > 0 ? total : 1)));
  if (buffer == nullptr) return SQLITE_NOMEM;
  if (n > 0) std::memcpy(buffer, data, static_cast<size_t>(n));
  if (zeros > 0) std::memset(buffer + n, 0, static_cast<size_t>(zeros));
  clearPayloadCache(cur);
  cur->pPayload = buffer;
  cur->nPayload = static_cast<int32_t>(total);
  // Marks the buffer as belonging to the payload cache, unlike the borrowed pointers of the other
  // two cache functions.
  cur->payloadOwned = 1;
  return SQLITE_OK;
}

int cachePayloadReconstructed(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength) {
  int capacity = static_cast<int>(cur->nRecBufAlloc);
  int length = 0;
  int rc = recordFromSortKeyBufferColl(key, keyLength, cur->pKeyInfo, &cur->pRecBuf, &capacity, &length);
  // Stored even when the rebuild failed, because the call may already have replaced pRecBuf;
  // buffer and capacity must stay in step.
  cur->nRecBufAlloc = static_cast<uint32_t>(capacity);
  if (rc != SQLITE_OK) return rc;
  clearPayloadCache(cur);
  // The payload only borrows pRecBuf, which the cursor keeps for the next rebuild, so payloadOwned
  // is not set here.
  cur->pPayload = cur->pRecBuf;
  cur->nPayload = length;
  return SQLITE_OK;
}

// Copies nothing: the pointer is good only as long as the node or pending entry behind it stays
// where it is.
void cachePayloadInPlace(ProllyBtCursor* cur, const uint8_t* data, int32_t n) {
  clearPayloadCache(cur);
  cur->pPayload = data;
  cur->nPayload = n;
}

// Passes the code through unchanged, but also tells the database connection about an out-of-memory
// failure when the cursor has one.
int reportPayloadFailure(ProllyBtCursor* cur, int rc) {
  if (rc == SQLITE_NOMEM && cur->base.pBtree != nullptr && cur->base.pBtree->db != nullptr) {
    sqlite3OomFault(cur->base.pBtree->db);
  }
  return rc;
}

bool hasRow(const ProllyBtCursor* cur) {
  if (cur->eState != prolly::kCursorValid) return false;
  // A payload already cached is enough to count as a row, even when neither a pending entry nor a
  // tree entry is under the cursor.
  return cursorOnPendingEntry(cur) || cur->tree.state == prolly::kCursorOnEntry ||
         (cur->pPayload != nullptr && cur->nPayload > 0);
}

// The pending entry under the cursor, or null when it is on a committed one.
int pendingEntry(ProllyBtCursor* cur, ProllyMutMapEntry** entry) {
  *entry = nullptr;
  if (!cursorOnPendingEntry(cur)) return SQLITE_OK;
  int rc = currentMutMapEntry(cur, entry);
  // A cursor that claims a pending entry but yields none is reported as corrupt. Callers can
  // therefore take null with SQLITE_OK to mean the cursor is not on a pending entry.
  if (rc == SQLITE_OK && *entry == nullptr) rc = SQLITE_CORRUPT_BKPT;
  return rc;
}

// Copies a range of a payload whose first present bytes exist in memory and whose remainder up to
// total is zeros. A range past total is refused before out is touched.
int copyRange(const uint8_t* data, int32_t present, int64_t total, u32 offset, u32 amount, void* out) {
  if (static_cast<int64_t>(offset) + amount > total) {
    sqlite3_log(SQLITE_CORRUPT, "vaskmere: database corruption: payload range %u+%u beyond %lld", offset, amount,
                static_cast<long long>(total));
    return SQLITE_CORRUPT_BKPT;
  }
  auto* dst = static_cast<uint8_t*>(out);
  int64_t end = static_cast<int64_t>(offset) + amount;
  int64_t copyEnd = end < present ? end : present;
  // With present 3, total 8, offset 2 and amount 4, end is 6 and copyEnd is 3, so one byte is
  // copied and three are zeroed. An offset at or past present copies nothing.
  int64_t copied = copyEnd > offset ? copyEnd - offset : 0;
  if (copied > 0) std::memcpy(dst, data + offset, static_cast<size_t>(copied));
  if (copied < amount) std::memset(dst + copied, 0, static_cast<size_t>(amount - copied));
  return SQLITE_OK;
}

int payloadRange(ProllyBtCursor* cur, u32 offset, u32 amount, void* out) {
  // With nothing cached, integer-keyed rows are copied straight from their source, so reading a
  // small range does not build the zero tail. Index rows fall through, as their record may have to
  // be rebuilt from the key.
  if (cur->pPayload == nullptr || cur->nPayload < 1) {
    ProllyMutMapEntry* entry = nullptr;
    int rc = pendingEntry(cur, &entry);
    if (rc != SQLITE_OK) return rc;
    if (cur->curIntKey && entry != nullptr) {
      return copyRange(entry->pVal, entry->nVal, int64_t(entry->nVal) + entry->nZeroTail, offset, amount, out);
    }
    if (cur->curIntKey && entry == nullptr && cur->tree.state == prolly::kCursorOnEntry) {
      TreeValue value = currentTreeValue(cur);
      return copyRange(value.bytes, value.present, value.length, offset, amount, out);
    }
  }
  const uint8_t* payload = nullptr;
  int32_t length = 0;
  int rc = getCursorPayload(cur, &payload, &length);
  if (rc != SQLITE_OK) return rc;
  return copyRange(payload, length, length, offset, amount, out);
}

}  // namespace

// Returns the whole payload as one run of bytes, borrowed from the cursor's cache; callers must
// not free it. With no entry under the cursor it returns SQLITE_OK and a null payload, so the code
// alone does not prove there is a row.
int getCursorPayload(ProllyBtCursor* cur, const uint8_t** payload, int32_t* length) {
  *payload = nullptr;
  *length = 0;
  // An empty payload does not count as cached and is looked up again on each call.
  if (cur->pPayload != nullptr && cur->nPayload > 0) {
    *payload = cur->pPayload;
    *length = cur->nPayload;
    return SQLITE_OK;
  }
  ProllyMutMapEntry* entry = nullptr;
  int rc = pendingEntry(cur, &entry);
  if (rc != SQLITE_OK) return reportPayloadFailure(cur, rc);
  if (entry != nullptr) {
    // An index entry without a value carries its record only in its sort key. For an integer-keyed
    // row an empty value is just an empty payload, so the key flag is tested too.
    if (!cur->curIntKey && entry->nVal < 1) {
      rc = cachePayloadReconstructed(cur, entry->pKey, entry->nKey);
    } else if (cur->curIntKey && entry->nZeroTail > 0) {
      rc = cachePayloadZeroTail(cur, entry->pVal, entry->nVal, entry->nZeroTail);
    } else {
      cachePayloadInPlace(cur, entry->pVal, entry->nVal);
    }
  } else if (cur->tree.state == prolly::kCursorOnEntry) {
    TreeValue value = currentTreeValue(cur);
    if (!cur->curIntKey && value.length < 1) {
      const uint8_t* key;
      int32_t keyLength;
      cursorTreeKey(cur, &key, &keyLength);
      rc = cachePayloadReconstructed(cur, key, keyLength);
    } else if (value.present < value.length) {
      // The tree value says it is longer than the bytes in memory; the difference is its zero
      // tail.
      rc = cachePayloadZeroTail(cur, value.bytes, value.present, value.length - value.present);
    } else {
      cachePayloadInPlace(cur, value.bytes, value.length);
    }
  } else {
    return SQLITE_OK;
  }
  if (rc != SQLITE_OK) return reportPayloadFailure(cur, rc);
  *payload = cur->pPayload;
  *length = cur->nPayload;
  return SQLITE_OK;
}

// Returns 0 both for failures and for a real rowid 0, so callers that must tell them apart look at
// the cursor state. An error in finding the pending entry is left there by tripCursor.
i64 prollyBtCursorIntegerKey(BtCursor* pCur) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  if (resolveDeferredBackward(cur) != SQLITE_OK || cur->eState != prolly::kCursorValid) return 0;
  ProllyMutMapEntry* entry = nullptr;
  int rc = pendingEntry(cur, &entry);
  if (rc != SQLITE_OK) {
    tripCursor(cur, rc);
    return 0;
  }
  // Only an eight-byte key is decoded as an integer.
  if (entry != nullptr) return entry->nKey == 8 ? prollyMutMapEntryIntKey(entry) : 0;
  // With no tree entry to read, the remembered rowid serves, but only while its flag says it is
  // current.
  if (cur->tree.state != prolly::kCursorOnEntry) return (cur->curFlags & prolly::kCurKeyValid) ? cur->curRowid : 0;
  return prollyCursorIntKey(&cur->tree);
}

u32 prollyBtCursorPayloadSize(BtCursor* pCur) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  // The shortcut is barred while a seek is deferred; after the seek is resolved the cache is
  // tested again below.
  if (!cur->deferredSeek && cur->pPayload != nullptr && cur->nPayload > 0) return static_cast<u32>(cur->nPayload);
  if (resolveDeferredBackward(cur) != SQLITE_OK || !hasRow(cur)) return 0;
  if (cur->pPayload != nullptr && cur->nPayload > 0) return static_cast<u32>(cur->nPayload);
  ProllyMutMapEntry* entry = nullptr;
  int rc = pendingEntry(cur, &entry);
  if (rc != SQLITE_OK) {
    tripCursor(cur, rc);
    return 0;
  }
  // The size includes the zero tail without building it: 3 stored bytes and a tail of 5 report 8.
  if (cur->curIntKey && entry != nullptr) return static_cast<u32>(int64_t(entry->nVal) + entry->nZeroTail);
  if (cur->curIntKey && entry == nullptr && cur->tree.state == prolly::kCursorOnEntry) {
    return static_cast<u32>(currentTreeValue(cur).length);
  }
  const uint8_t* payload = nullptr;
  int32_t length = 0;
  if (getCursorPayload(cur, &payload, &length) != SQLITE_OK) return 0;
  return static_cast<u32>(length);
}

// The amount returned may be less than the payload size: for a row with a zero tail it can cover
// just the stored bytes. Callers compare it with the size and read the remainder through
// prollyBtCursorPayload.
const void* prollyBtCursorPayloadFetch(BtCursor* pCur, u32* pAmt) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  if (!cur->deferredSeek && cur->pPayload != nullptr && cur->nPayload > 0) {
    *pAmt = static_cast<u32>(cur->nPayload);
    return cur->pPayload;
  }
  *pAmt = 0;
  int rc = resolveDeferredBackward(cur);
  if (rc == SQLITE_OK && hasRow(cur)) {
    ProllyMutMapEntry* entry = nullptr;
    rc = pendingEntry(cur, &entry);
    if (rc == SQLITE_OK && cur->curIntKey && entry != nullptr && entry->nVal > 0) {
      *pAmt = static_cast<u32>(entry->nVal);
      return entry->pVal;
    }
    if (rc == SQLITE_OK && cur->curIntKey && entry == nullptr && cur->tree.state == prolly::kCursorOnEntry) {
      TreeValue value = currentTreeValue(cur);
      if (value.present < value.length) {
        *pAmt = static_cast<u32>(value.present);
        // With no stored bytes at all the pointer still has to be readable, so the placeholder
        // goes out with an amount of 0.
        return value.present > 0 ? value.bytes : kEmptyRecord;
      }
    }
    const uint8_t* payload = nullptr;
    int32_t length = 0;
    if (rc == SQLITE_OK) rc = getCursorPayload(cur, &payload, &length);
    if (rc == SQLITE_OK && payload != nullptr) {
      *pAmt = static_cast<u32>(length);
      return payload;
    }
  }
  // The SQL engine reads the returned bytes at once: hand out an empty record, never null, and
  // leave the error in the cursor.
  if (rc != SQLITE_OK && cur->eState != prolly::kCursorFault) tripCursor(cur, rc);
  *pAmt = 0;
  return kEmptyRecord;
}

int prollyBtCursorPayload(BtCursor* pCur, u32 offset, u32 amount, void* pBuf) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  int rc = resolveDeferredBackward(cur);
  if (rc != SQLITE_OK) return rc;
  // Checked after the deferred step, which can change whether the cursor stands on a row.
  if (!hasRow(cur)) return SQLITE_ABORT;
  return payloadRange(cur, offset, amount, pBuf);
}

// Tests only the cursor state. If no entry lies behind a valid cursor, payloadRange sees a length
// of 0, and anything but an empty range at offset 0 is reported as corrupt.
int prollyBtCursorPayloadChecked(BtCursor* pCur, u32 offset, u32 amount, void* pBuf) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  if (cur->eState != prolly::kCursorValid) return SQLITE_ABORT;
  return payloadRange(cur, offset, amount, pBuf);
}

i64 prollyBtCursorMaxRecordSize(BtCursor* /*pCur*/) { return kMaxRecordSize; }

i64 prollyBtCursorOffset(BtCursor* /*pCur*/) { return 0; }

void prollyBtCursorIncrblobCursor(BtCursor* pCur) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  // The flag makes repeated calls harmless: each cursor adds to the store's count once, not once
  // per call.
  if (cur->curFlags & prolly::kCurIncrblob) return;
  cur->curFlags |= prolly::kCurIncrblob;
  cur->pStore->incrblobCursorCount++;
}
