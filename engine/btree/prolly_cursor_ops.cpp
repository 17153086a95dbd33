// The cursor operation table of versioned databases, with the counts (from the subtree counts of
// the committed tree, after flushing the table's pending edits) and the pin and hint settings.
#include <cstring>

#include "btree/prolly_cursor.h"
#include "btree/prolly_btree_slots.h"
#include "prolly/sort_key.h"

namespace {

// Answers how many entries a table or key range holds by ranking positions in the committed tree
// instead of walking its rows. The exact counts first flush pending edits through flushedEntry,
// then subtract two ranks that countKeysBefore finds with a temporary tree cursor; the planner's
// estimate skips the flush and adds the pending entries on top. The rest sets flags on the cursor,
// rewrites part of a row in place, and publishes the functions in prollyCursorOps.
constexpr i64 kEstimateCeiling = 140737488355327;
constexpr i64 kUncachedEstimate = 10000;

// Builds a separate cursor that shares the store, cache and key flags of cur, so a counting seek
// leaves cur's own tree position alone. The caller closes it, as countKeysBefore does.
ProllyCursor treeCursorOn(ProllyBtCursor* cur, const ProllyHash* root) {
  ProllyCursor tree;
  prollyCursorInit(&tree, &cur->pStore->chunkStore, &cur->pStore->cache, root, cur->tree.keyFlags, 1);
  return tree;
}

// The number of entries before the tree cursor's position.
int currentRank(ProllyCursor* tree, uint64_t* rank) {
  *rank = 0;
  if (tree->state != prolly::kCursorOnEntry) return SQLITE_OK;
  // Each inner level adds the sizes of the subtrees left of the child that was descended into, and
  // the leaf adds its index. With root index 2 over children of 10 and 12 entries, and leaf index
  // 3, the rank is 10 + 12 + 3 = 25.
  for (int level = 0; level < tree->depth; level++) {
    const ProllyNode* node = prolly::cursorNode(tree, level);
    for (int child = 0; child < tree->levels[level].index; child++) {
      if (prolly::nodeHasSubtreeCounts(node)) {
        *rank += prolly::nodeSubtreeCount(node, child);
        continue;
      }
      // A node without stored counts holds only the child's hash as its value, so the size has to
      // be asked of the store, which can fail.
      ProllyHash hash;
      std::memcpy(hash.bytes, prolly::nodeValue(node, child), sizeof(hash.bytes));
      uint64_t count = 0;
      int rc = prollySubtreeCount(tree->store, tree->cache, &hash, &count);
      if (rc != SQLITE_OK) return rc;
      *rank += count;
    }
  }
  *rank += static_cast<uint64_t>(tree->levels[tree->depth].index);
  return SQLITE_OK;
}

// Committed entries with key <= key (integer) or < key (blob).
int countKeysBefore(ProllyBtCursor* cur, const ProllyHash* root, int64_t intKey, const uint8_t* key,
                    int32_t keyLength, uint64_t* count) {
  *count = 0;
  // An empty root hash means there is no tree to seek in, and the count stays 0.
  if (prollyHashIsEmpty(root)) return SQLITE_OK;
  ProllyCursor tree = treeCursorOn(cur, root);
  int res = 0;
  // A null key selects the integer search, so intKey is ignored for blobs and a blob bound must
  // not be null.
  int rc = key == nullptr ? prollyCursorSeekInt(&tree, intKey, &res) : prollyCursorSeekBlob(&tree, key, keyLength, &res);
  uint64_t rank = 0;
  if (rc == SQLITE_OK && tree.state == prolly::kCursorOnEntry) {
    rc = currentRank(&tree, &rank);
    // The seek may land on either side of the key, and res tells which: negative when the landed
    // entry is smaller. With keys 10, 20 and 30 and intKey 25, landing on 20 gives rank 1 plus 1,
    // and landing on 30 gives rank 2 plus 0; both make 2.
    bool includeLanding = key == nullptr ? res <= 0 : res < 0;
    *count = rank + (includeLanding ? 1 : 0);
  }
  prollyCursorClose(&tree);
  return rc;
}

// Flushing first puts the pending edits into the tree that entry->root names. A null entry with
// SQLITE_OK means there is nothing to count, so callers check both.
const TableEntry* flushedEntry(ProllyBtCursor* cur, int* rc) {
  const TableEntry* entry = nullptr;
  *rc = flushCursorTable(cur, &entry);
  return entry;
}

// The smallest key above every key that begins with the bound; false when there is none.
bool upperBoundOf(uint8_t* key, int* length) {
  // This form is extended rather than incremented, which writes key[9]; the buffer therefore needs
  // ten bytes, one more than the length passed in.
  if (*length == 9 && key[0] == 0x15) {
    key[9] = 0x80;
    *length = 10;
    return true;
  }
  while (*length > 0 && key[*length - 1] == 0xFF) (*length)--;
  if (*length == 0) return false;
  // Trailing FF bytes cannot be incremented, so they were dropped first: 12 FF becomes 13, which
  // is above every key starting with 12 FF. A key of FF bytes alone shrinks to nothing and has no
  // upper bound.
  key[*length - 1]++;
  return true;
}

}  // namespace

int prollyBtCursorCount(sqlite3* /*db*/, BtCursor* pCur, i64* pnEntry) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  *pnEntry = 0;
  int rc = SQLITE_OK;
  const TableEntry* entry = flushedEntry(cur, &rc);
  if (rc != SQLITE_OK || entry == nullptr || prollyHashIsEmpty(&entry->root)) return rc;
  uint64_t count = 0;
  rc = prollySubtreeCount(&cur->pStore->chunkStore, &cur->pStore->cache, &entry->root, &count);
  *pnEntry = static_cast<i64>(count);
  return rc;
}

// Both ends are inclusive. With rowids 5, 6 and 9 and the range 6 to 9, three keys are <= 9 and
// one is <= 5, so the result is 2. An inverted range counts as 0.
int prollyBtCursorCountRange(sqlite3* /*db*/, BtCursor* pCur, i64 iLo, i64 iHi, i64* pnEntry) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  *pnEntry = 0;
  int rc = SQLITE_OK;
  const TableEntry* entry = flushedEntry(cur, &rc);
  if (rc != SQLITE_OK || entry == nullptr || iLo > iHi) return rc;
  uint64_t upTo = 0;
  uint64_t below = 0;
  rc = countKeysBefore(cur, &entry->root, iHi, nullptr, 0, &upTo);
  // No key lies below the smallest integer, so below stays 0 there; computing iLo - 1 would
  // overflow.
  if (rc == SQLITE_OK && iLo != SMALLEST_INT64) rc = countKeysBefore(cur, &entry->root, iLo - 1, nullptr, 0, &below);
  if (rc == SQLITE_OK && upTo > below) *pnEntry = static_cast<i64>(upTo - below);
  return rc;
}

// Counts the index entries from pLow up to and including those that begin with pHigh, as the
// difference of two "strictly before" ranks. Integer-keyed cursors get SQLITE_NOTFOUND, because
// their keys are not sort keys.
int prollyBtCursorCountIndexRange(sqlite3* /*db*/, BtCursor* pCur, UnpackedRecord* pLow, UnpackedRecord* pHigh,
                                  i64* pnEntry) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  *pnEntry = 0;
  if (cur->curIntKey) return SQLITE_NOTFOUND;
  int rc = SQLITE_OK;
  const TableEntry* entry = flushedEntry(cur, &rc);
  if (rc != SQLITE_OK || entry == nullptr || prollyHashIsEmpty(&entry->root)) return rc;
  unsigned char* low = nullptr;
  unsigned char* high = nullptr;
  int lowCapacity = 0;
  int highCapacity = 0;
  int lowLength = 0;
  int highLength = 0;
  rc = sortKeyFromUnpackedForCount(cur->pKeyInfo, pLow, &low, &lowCapacity, &lowLength);
  if (rc == SQLITE_OK) rc = sortKeyFromUnpackedForCount(cur->pKeyInfo, pHigh, &high, &highCapacity, &highLength);
  // Room for the numeric bound's extra byte.
  if (rc == SQLITE_OK && highCapacity <= highLength) rc = SQLITE_NOMEM;
  uint64_t below = 0;
  uint64_t upTo = 0;
  if (rc == SQLITE_OK) rc = countKeysBefore(cur, &entry->root, 0, low, lowLength, &below);
  if (rc == SQLITE_OK) {
    // Moving the high bound just past its prefix lets the strict comparison take in longer keys
    // that start with it: bound 41 becomes 42, so 41 07 is still counted. With no such bound,
    // everything to the end of the tree qualifies.
    if (upperBoundOf(high, &highLength)) {
      rc = countKeysBefore(cur, &entry->root, 0, high, highLength, &upTo);
    } else {
      rc = prollySubtreeCount(&cur->pStore->chunkStore, &cur->pStore->cache, &entry->root, &upTo);
    }
  }
  if (rc == SQLITE_OK && upTo > below) *pnEntry = static_cast<i64>(upTo - below);
  // Success and failure both come through here once the buffers may exist; sqlite3_free accepts
  // null for one that was not allocated.
  sqlite3_free(low);
  sqlite3_free(high);
  return rc;
}

// Pending entries are added without looking at what they do, so an overwrite or delete also raises
// the figure. A missing table gives 0 and an empty tree gives just the pending count; otherwise
// the result lies between 1 and kEstimateCeiling.
i64 prollyBtCursorRowCountEst(BtCursor* pCur) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  const TableEntry* entry = findTable(cursorBtree(cur), cur->iTable);
  if (entry == nullptr) return 0;
  i64 pending = entry->pending != nullptr ? entry->pending->nEntry : 0;
  if (prollyHashIsEmpty(&entry->root)) return pending;
  // Only a node already in memory is looked at: the planner never pays for a chunk read.
  ProllyCacheEntry* root = prollyCacheLookup(&cur->pStore->cache, &entry->root);
  // This guess stands when the root is not cached, and also when it is an inner node without
  // subtree counts.
  i64 estimate = kUncachedEstimate;
  if (root != nullptr) {
    const ProllyNode* node = &root->node;
    if (node->level == 0) {
      estimate = node->count;
    } else if (prolly::nodeHasSubtreeCounts(node)) {
      uint64_t sum = 0;
      for (int i = 0; i < node->count; i++) sum += prolly::nodeSubtreeCount(node, i);
      // The clamp is applied to the unsigned sum, before the cast to a signed value.
      estimate = sum > static_cast<uint64_t>(kEstimateCeiling) ? kEstimateCeiling : static_cast<i64>(sum);
    }
    // The node belongs to the cache entry, so it is read only before the entry is released.
    prollyCacheRelease(root);
  }
  estimate += pending;
  if (estimate > kEstimateCeiling) estimate = kEstimateCeiling;
  return estimate < 1 ? 1 : estimate;
}

// The pin is recorded twice, in pinned and as a bit of curFlags; pin and unpin must change both
// together.
void prollyBtCursorCursorPin(BtCursor* pCur) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  cur->pinned = 1;
  cur->curFlags |= prolly::kCurPinned;
}

void prollyBtCursorCursorUnpin(BtCursor* pCur) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  cur->pinned = 0;
  cur->curFlags &= static_cast<uint8_t>(~prolly::kCurPinned);
}

void prollyBtCursorCursorHintFlags(BtCursor* pCur, unsigned mask) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  // Replaces the earlier hints rather than adding to them, and keeps only the low eight bits of
  // the mask.
  cur->hints = static_cast<uint8_t>(mask);
  // On a read cursor the bulk hint marks the scan that feeds an index build, which reads each row
  // once: its leaves are not worth the fresh memory that keeping them would take.
  cur->tree.singlePass = (mask & BTREE_BULKLOAD) != 0 && !(cur->curFlags & prolly::kCurWrite);
}

int prollyBtCursorCursorHasHint(BtCursor* pCur, unsigned mask) {
  return (reinterpret_cast<ProllyBtCursor*>(pCur)->hints & mask) != 0;
}

// Overwrites bytes inside an existing row by inserting a changed copy of the whole row; the row
// cannot grow. The cursor must be valid and open for writing.
int prollyBtCursorPutData(BtCursor* pCur, u32 offset, u32 amount, void* z) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  if (cur->eState != prolly::kCursorValid) return SQLITE_ABORT;
  if (!(cur->curFlags & prolly::kCurWrite)) return SQLITE_READONLY;
  const uint8_t* payload = nullptr;
  int32_t length = 0;
  int rc = getCursorPayload(cur, &payload, &length);
  if (rc != SQLITE_OK) return rc;
  // The sum is taken in 64 bits, since offset 4294967295 plus 1 would wrap to 0 in 32 bits and
  // pass.
  if (static_cast<int64_t>(offset) + amount > length) {
    sqlite3_log(SQLITE_CORRUPT, "vaskmere: database corruption: blob write beyond the row");
    return SQLITE_CORRUPT_BKPT;
  }
  // The payload may point straight into a cached node or pending entry, so the change is made on a
  // copy. At least one byte is requested because sqlite3_malloc(0) returns null, which would read
  // as out of memory.
  auto* copy = static_cast<uint8_t*>(sqlite3_malloc(length > 0 ? length : 1));
  if (copy == nullptr) return SQLITE_NOMEM;
  if (length > 0) std::memcpy(copy, payload, static_cast<size_t>(length));
  std::memcpy(copy + offset, z, amount);
  // Read before the insert, while the cursor still stands on the row; the repositioning below
  // depends on it.
  i64 rowid = cur->curIntKey ? prollyBtCursorIntegerKey(pCur) : 0;
  BtreePayload row = rowPayload(cur, copy, length, rowid);
  rc = prollyBtCursorInsert(pCur, &row, 0, 0);
  sqlite3_free(copy);
  if (rc != SQLITE_OK || !cur->curIntKey) return rc;
  ProllyMutMapEntry* entry = nullptr;
  rc = cur->pMutMap != nullptr ? prollyMutMapFindRc(cur->pMutMap, nullptr, 0, rowid, &entry) : SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  // If the new row is still pending, the cursor is set on that entry and the tree side is marked
  // as needing a seek. Otherwise the rowid is saved and the cursor must seek again before use.
  if (entry != nullptr && entry->op == prolly::kMutInsert) {
    setCursorToMutMapEntryPhys(cur, static_cast<int32_t>(entry - cur->pMutMap->aEntry));
    cur->treeSeekPending = 1;
  } else {
    cur->savedIntKey = rowid;
    cur->curRowid = rowid;
    cur->curFlags |= prolly::kCurKeyValid;
    cur->eState = prolly::kCursorRequireSeek;
  }
  return SQLITE_OK;
}

// Filled by position, so the order must match the members of BtCursorOps. Entries of the same
// signature, such as pin and unpin, could be swapped without a compile error.
const BtCursorOps prollyCursorOps = {
    prollyBtCursorClearTableOfCursor,
    prollyBtCursorCloseCursor,
    prollyBtCursorCursorHasMoved,
    prollyBtCursorCursorRestore,
    prollyBtCursorFirst,
    prollyBtCursorLast,
    prollyBtCursorNext,
    prollyBtCursorPrevious,
    prollyBtCursorEof,
    prollyBtCursorIsEmpty,
    prollyBtCursorTableMoveto,
    prollyBtCursorIndexMoveto,
    prollyBtCursorIntegerKey,
    prollyBtCursorPayloadSize,
    prollyBtCursorPayload,
    prollyBtCursorPayloadFetch,
    prollyBtCursorMaxRecordSize,
    prollyBtCursorOffset,
    prollyBtCursorInsert,
    prollyBtCursorDelete,
    prollyBtCursorTransferRow,
    prollyBtCursorClearCursor,
    prollyBtCursorCount,
    prollyBtCursorCountRange,
    prollyBtCursorCountIndexRange,
    prollyBtCursorRowCountEst,
    prollyBtCursorCursorPin,
    prollyBtCursorCursorUnpin,
    prollyBtCursorCursorHintFlags,
    prollyBtCursorCursorHasHint,
    prollyBtCursorPayloadChecked,
    prollyBtCursorPutData,
    prollyBtCursorIncrblobCursor,
    prollyBtCursorCursorIsValidNN,
};

static_assert(sizeof(ProllyBtCursor) <= VASKMERE_CURSOR_ROOM, "a versioned cursor fits the cursor room");
int prollyBtCursorSize(void) { return static_cast<int>(sizeof(ProllyBtCursor)); }
