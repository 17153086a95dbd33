// The cursor moves, reads and writes of versioned cursors share these steps: the merged view of a
// table's committed tree and its pending edits, the payload cache, and saving positions.
#pragma once

#include "btree/prolly_btree.h"

// Whether the current merged entry comes from the pending map (alone or shadowing the tree).
inline bool cursorOnPendingEntry(const ProllyBtCursor* cur) {
  return cur->mergeActive && (cur->mergeSrc == prolly::kMergeFromPending || cur->mergeSrc == prolly::kMergeFromBoth);
}

// Whether SQLite pinned the cursor to its row (no write may move it).
inline bool cursorIsPinned(const ProllyBtCursor* cur) {
  return cur->pinned || (cur->curFlags & prolly::kCurPinned) != 0;
}

// The key bytes of the tree's current entry; the tree must be on an entry. Inline: every step of an
// index scan reads the key more than once.
inline void cursorTreeKey(const ProllyBtCursor* cur, const uint8_t** key, int32_t* keyLength) {
  const ProllyNode* leaf = prolly::cursorLeaf(&cur->tree);
  const int at = cur->tree.levels[cur->tree.depth].index;
  *key = prolly::nodeKey(leaf, at);
  *keyLength = prolly::nodeKeyLength(leaf, at);
}

// memcmp over the shorter length, then the shorter key first. Integer keys are 8 flipped
// big-endian bytes, so this is their numeric order too.
int compareKeyBytes(const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb);

// Sign of (tree key - pending entry key).
int mergeCompare(const ProllyBtCursor* cur, const ProllyMutMapEntry* entry);

// Advances from the current tree entry and pending index (both at or beyond the last returned key
// in direction dir) to the next visible merged entry; *eof = 1 when there is none.
int mergeScan(ProllyBtCursor* cur, int dir, int* eof);

// Puts the cursor on a pending entry found by hash; the tree is moved there only on the next step.
void setCursorToMutMapEntryPhys(ProllyBtCursor* cur, int32_t physIdx);

// Steps in merged mode, entering it first from a tree-only position; SQLITE_DONE past the end.
int prollyCursorMergedStep(ProllyBtCursor* cur, int dir);

// Continues from a key the cursor no longer stands on (a row kept across a write or a flush):
// lands on the first merged entry beyond it in direction dir; SQLITE_DONE past the end.
int resumeMergedScanAtKey(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, int dir);

// The key a record is stored under on the cursor's blob-keyed tree, built into the cursor's
// seek-key buffer (which then no longer holds a seek's key).
int cursorRecordKey(ProllyBtCursor* cur, const void* record, int recordLength, const uint8_t** key,
                    int32_t* keyLength);

// Leaves merged mode with no pending position.
void clearMergeState(ProllyBtCursor* cur);

// The row a cursor's Insert takes: the bytes as the value under an integer key, else as the key.
BtreePayload rowPayload(const ProllyBtCursor* cur, const void* bytes, int32_t length, i64 intKey);

// Lands on the first merged entry at or above the key (res 0 on the key itself, +1 above it);
// with none the cursor is invalid and res is -1.
int seekMergedAtOrAbove(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, int* res);

// The key of the entry under the cursor, read in place from its pending edit or its node; false
// when it stands on neither (*rc tells a failure to find the pending entry).
bool cursorEntryKey(ProllyBtCursor* cur, const uint8_t** key, int32_t* keyLength, int* rc);

// The key bytes of the current merged entry.
int cursorCurrentKey(ProllyBtCursor* cur, const uint8_t** key, int32_t* keyLength);

// Resolves a deferred integer seek onto the last merged entry below its key; errors trip the cursor.
int resolveDeferredBackward(ProllyBtCursor* cur);

// Re-seeks a requires-seek cursor.
int restoreCursorPosition(ProllyBtCursor* cur, int* differentRow);

// The value of the tree's current entry: its declared length and how many of its bytes are stored
// (a sparse leaf keeps its trailing zeros out of memory).
struct TreeValue {
  const uint8_t* bytes;
  int32_t length;
  int32_t present;
};

inline TreeValue currentTreeValue(const ProllyBtCursor* cur) {
  TreeValue value{};
  prollyCursorValue(&cur->tree, &value.bytes, &value.length);
  const ProllyNode* leaf = prolly::cursorLeaf(&cur->tree);
  const uint8_t* storedEnd = leaf->data + leaf->storedLength;
  int64_t available = storedEnd - value.bytes;
  value.present = available < value.length ? static_cast<int32_t>(available < 0 ? 0 : available) : value.length;
  return value;
}

// Caches the tree entry's value after a move when it is there in full (integer keys) or not
// empty (blob keys). Inline: every step of a scan runs it.
inline void cacheTreePayload(ProllyBtCursor* cur) {
  const TreeValue value = currentTreeValue(cur);
  if (cur->curIntKey ? (value.present == value.length && value.length > 0) : value.length > 0) {
    cur->pPayload = value.bytes;
    cur->nPayload = value.length;
    cur->payloadOwned = 0;
  }
}

// Fills the payload cache of the current entry and returns it.
int getCursorPayload(ProllyBtCursor* cur, const uint8_t** payload, int32_t* length);

// Moves the table's pending edits into its tree now; other cursors are saved (pinned ones keep
// their row in memory) and every cursor of the table leaves merged mode. *flushed is the table's
// catalog entry afterwards (null when the catalog has none).
int flushCursorTable(ProllyBtCursor* cur, const TableEntry** flushed);

// Whether the connection was interrupted. Inline: every step asks.
inline bool cursorInterrupted(const ProllyBtCursor* cur) {
  sqlite3* db = cur->base.pBtree != nullptr ? cur->base.pBtree->db : nullptr;
  return db != nullptr && AtomicLoad(&db->u1.isInterrupted) != 0;
}

// The pending map of the table's catalog entry (null: the table is gone), adopted by the cursor.
ProllyMutMap* adoptTableMutMap(ProllyBtCursor* cur, const TableEntry* entry);

// The cursor's table as the catalog holds it now, found with one lookup: the tree points at its
// root and the cursor adopts its pending map, which is returned.
ProllyMutMap* refreshCursorTable(ProllyBtCursor* cur);

// The operations behind prollyCursorOps.
int prollyBtCursorClearTableOfCursor(BtCursor* pCur);
int prollyBtCursorCursorHasMoved(BtCursor* pCur);
int prollyBtCursorCursorRestore(BtCursor* pCur, int* pDifferentRow);
int prollyBtCursorFirst(BtCursor* pCur, int* pRes);
int prollyBtCursorLast(BtCursor* pCur, int* pRes);
int prollyBtCursorNext(BtCursor* pCur, int flags);
int prollyBtCursorPrevious(BtCursor* pCur, int flags);
int prollyBtCursorEof(BtCursor* pCur);
int prollyBtCursorIsEmpty(BtCursor* pCur, int* pRes);
int prollyBtCursorTableMoveto(BtCursor* pCur, i64 intKey, int biasRight, int* pRes);
int prollyBtCursorIndexMoveto(BtCursor* pCur, UnpackedRecord* pIdxKey, int* pRes);
int prollyBtCursorInsert(BtCursor* pCur, const BtreePayload* pPayload, int flags, int seekResult);
int prollyBtCursorDelete(BtCursor* pCur, u8 flags);
int prollyBtCursorTransferRow(BtCursor* pDest, BtCursor* pSrc, i64 iKey);
void prollyBtCursorClearCursor(BtCursor* pCur);
i64 prollyBtCursorIntegerKey(BtCursor* pCur);
u32 prollyBtCursorPayloadSize(BtCursor* pCur);
int prollyBtCursorPayload(BtCursor* pCur, u32 offset, u32 amount, void* pBuf);
const void* prollyBtCursorPayloadFetch(BtCursor* pCur, u32* pAmt);
i64 prollyBtCursorMaxRecordSize(BtCursor* pCur);
i64 prollyBtCursorOffset(BtCursor* pCur);
int prollyBtCursorPayloadChecked(BtCursor* pCur, u32 offset, u32 amount, void* pBuf);
void prollyBtCursorIncrblobCursor(BtCursor* pCur);
int prollyBtCursorCursorIsValidNN(BtCursor* pCur);
int prollyBtCursorCount(sqlite3* db, BtCursor* pCur, i64* pnEntry);
int prollyBtCursorCountRange(sqlite3* db, BtCursor* pCur, i64 iLo, i64 iHi, i64* pnEntry);
int prollyBtCursorCountIndexRange(sqlite3* db, BtCursor* pCur, UnpackedRecord* pLow, UnpackedRecord* pHigh,
                                  i64* pnEntry);
i64 prollyBtCursorRowCountEst(BtCursor* pCur);
void prollyBtCursorCursorPin(BtCursor* pCur);
void prollyBtCursorCursorUnpin(BtCursor* pCur);
void prollyBtCursorCursorHintFlags(BtCursor* pCur, unsigned mask);
int prollyBtCursorCursorHasHint(BtCursor* pCur, unsigned mask);
int prollyBtCursorPutData(BtCursor* pCur, u32 offset, u32 amount, void* z);
