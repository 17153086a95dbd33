// Streaming index entries that arrive in key order into a chunker: starting, appending, settling
// and dropping a table's stream.
#include "btree/table_stream.h"

#include <cstring>

#include "btree/prolly_cursor.h"
#include "prolly/chunker.h"

// The state of one open stream, reached through the handle's tableStream. lastKey is the stream's
// own copy of the newest key, used both to check the order of the next append and to find the last
// entry again once the tree is finished.
struct ProllyTableStream {
  ProllyChunker chunker;
  ProllyBtCursor* owner;
  uint32_t tableNumber;
  int32_t savepointLevels;  // open when the stream began; a new one ends it
  uint8_t* lastKey;
  int32_t lastKeyLength;
  int32_t lastKeyCapacity;
};

namespace {

bool otherCursorOnTable(const ProllyBtCursor* cur) {
  for (const ProllyBtCursor* other = cur->pStore->pCursor; other != nullptr; other = other->pNext) {
    if (other != cur && other->base.pBtree == cur->base.pBtree && other->iTable == cur->iTable) return true;
  }
  return false;
}

// Tests the handle's level count and the connection's: for a stream begun at level 1, nSavepoint +
// nStatement rising to 2 ends it even while savepointCount is still 1.
bool savepointsAligned(const ProllyBtree* p, int32_t levels) {
  const sqlite3* db = p->base.db;
  return db != nullptr && p->savepointCount == levels && db->nSavepoint + db->nStatement <= levels;
}

// The table must have neither a root nor pending edits because settling replaces the root outright
// instead of merging. Table 1, the schema table, is excluded, and a handle has at most one stream,
// started only while no earlier stream failure is recorded.
bool mayStart(ProllyBtCursor* cur, const TableEntry* entry) {
  const ProllyBtree* p = cursorBtree(cur);
  return (cur->curFlags & prolly::kCurWrite) && !cur->curIntKey &&
         cur->iTable >= 2 && !cursorIsPinned(cur) && p->tableStream == nullptr && p->tableStreamError == SQLITE_OK &&
         p->txnState == prolly::kTxnWrite && entry != nullptr && prollyHashIsEmpty(&entry->root) &&
         (entry->pending == nullptr || entry->pending->nEntry == 0) && cur->pStore->incrblobCursorCount == 0 &&
         !otherCursorOnTable(cur);
}

// Leaves the handle's tableStream alone, so callers clear that pointer themselves.
void freeStream(ProllyTableStream* stream) {
  prollyChunkerFree(&stream->chunker);
  sqlite3_free(stream->lastKey);
  sqlite3_free(stream);
}

// Savepoint levels aligned and every level holding the table's state before the stream, as a
// flush captures them before it moves edits into a tree.
int startStream(ProllyBtCursor* cur, const TableEntry* entry) {
  ProllyBtree* p = cursorBtree(cur);
  int rc = alignSavepoints(p);
  if (rc == SQLITE_OK) rc = capturePendingStatementLevels(p);
  if (rc != SQLITE_OK) return rc;
  // This allocation is the last step that can fail; the handle and the cursor are changed only
  // after it, so a failure leaves no half-started stream behind.
  auto* stream = static_cast<ProllyTableStream*>(sqlite3_malloc64(sizeof(ProllyTableStream)));
  if (stream == nullptr) return SQLITE_NOMEM;
  std::memset(stream, 0, sizeof(*stream));
  stream->chunker.store = &cur->pStore->chunkStore;
  stream->chunker.cache = &cur->pStore->cache;
  stream->chunker.keyFlags = entry->flags & (prolly::kTableIntKey | prolly::kTableBlobKey);
  stream->chunker.leavesUncached = 1;
  stream->chunker.hashAside = 1;
  stream->owner = cur;
  stream->tableNumber = cur->iTable;
  stream->savepointLevels = p->savepointCount;
  p->tableStream = stream;
  p->tableStreamErrorLevel = p->savepointCount;
  // From here on the cursor's other operations settle the stream before they run.
  cur->base.pOps = &prollyStreamingCursorOps;
  return SQLITE_OK;
}

int keepLastKey(ProllyTableStream* stream, const uint8_t* key, int32_t keyLength) {
  if (keyLength > stream->lastKeyCapacity) {
    // A first key of 10 bytes gets 64, one of 100 bytes gets 200, so keys that grow slowly seldom
    // reallocate. On failure the old buffer stays with the stream and is freed with it.
    int32_t capacity = keyLength < 64 ? 64 : keyLength * 2;
    auto* grown = static_cast<uint8_t*>(sqlite3_realloc64(stream->lastKey, static_cast<sqlite3_uint64>(capacity)));
    if (grown == nullptr) return SQLITE_NOMEM;
    stream->lastKey = grown;
    stream->lastKeyCapacity = capacity;
  }
  std::memcpy(stream->lastKey, key, static_cast<size_t>(keyLength));
  stream->lastKeyLength = keyLength;
  return SQLITE_OK;
}

// The writing cursor after its stream became the tree: on the last entry, as after an append.
void standOnLastEntry(ProllyBtCursor* cur, const ProllyHash& root, const ProllyTableStream* stream) {
  // Restored before the fault test, as even a faulted cursor must not keep the streaming
  // operations once its stream is gone.
  cur->base.pOps = &prollyCursorOps;
  if (cur->eState == prolly::kCursorFault) return;
  clearPayloadCache(cur);
  prollyCursorClose(&cur->tree);
  cur->tree.root = root;
  // Stays invalid unless the seek below lands exactly on the last key, so a failed seek never
  // leaves the cursor claiming a position it does not have.
  cur->eState = prolly::kCursorInvalid;
  cur->curFlags &= static_cast<uint8_t>(~(prolly::kCurKeyValid | prolly::kCurAtLast | prolly::kCurKeptDelete));
  int res = 0;
  if (prollyCursorSeekBlob(&cur->tree, stream->lastKey, stream->lastKeyLength, &res) != SQLITE_OK ||
      cur->tree.state != prolly::kCursorOnEntry || res != 0) {
    return;
  }
  cur->eState = prolly::kCursorValid;
  cur->curFlags |= prolly::kCurAtLast;
  cacheTreePayload(cur);
}

// Detaches the cursor without looking for a position: it goes back to the ordinary operations and
// becomes invalid, while a fault already set on it is kept.
void releaseOwner(ProllyTableStream* stream) {
  ProllyBtCursor* cur = stream->owner;
  if (cur == nullptr) return;
  cur->base.pOps = &prollyCursorOps;
  if (cur->eState != prolly::kCursorFault) {
    clearPayloadCache(cur);
    prollyCursorClose(&cur->tree);
    cur->eState = prolly::kCursorInvalid;
  }
}

}  // namespace

// An OK result with *taken false means nothing was stored and the caller must insert the entry
// itself. Otherwise the entry went into the chunker and the cursor counts as standing on it.
int tableStreamAppend(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, const uint8_t* value,
                      int32_t valueLength, bool* taken) {
  *taken = false;
  ProllyBtree* p = cursorBtree(cur);
  ProllyTableStream* stream = p->tableStream;
  if (stream == nullptr) {
    if (!(cur->hints & BTREE_BULKLOAD)) return SQLITE_OK;
    const TableEntry* entry = catFind(&p->catalog, cur->iTable);
    if (!mayStart(cur, entry)) return SQLITE_OK;
    int rc = startStream(cur, entry);
    if (rc != SQLITE_OK) return rc;
    stream = p->tableStream;
  } else if (stream->owner != cur || !savepointsAligned(p, stream->savepointLevels) ||
             compareKeyBytes(key, keyLength, stream->lastKey, stream->lastKeyLength) <= 0) {
    // Another cursor, changed savepoint levels or a key not above the last one ends the stream.
    // After key b, a second b or an a settles it, while c continues. *taken stays false, so this
    // entry is then inserted into the finished tree.
    return settleTableStream(p);
  }
  int rc = addToLevel(&stream->chunker, 0, key, keyLength, value, valueLength, 0, 0);
  if (rc == SQLITE_OK) rc = keepLastKey(stream, key, keyLength);
  if (rc == SQLITE_OK) rc = prollyBtreeCheckMaxPageCount(p);
  if (rc != SQLITE_OK) {
    // The statement fails; its rollback restores the table from before the stream.
    releaseOwner(stream);
    p->tableStream = nullptr;
    freeStream(stream);
    return rc;
  }
  // Valid, so that the end-seek before the next append finds the cursor there already.
  clearPayloadCache(cur);
  cur->eState = prolly::kCursorValid;
  *taken = true;
  return SQLITE_OK;
}

int settleTableStream(ProllyBtree* p) {
  ProllyTableStream* stream = p->tableStream;
  // Without a stream the recorded failure is returned again, so a failed write is reported by
  // every later settle until dropTableStream clears it.
  if (stream == nullptr) return p->tableStreamError;
  // Detached before any other work, so that a settle reached from the calls below finds no stream
  // and cannot finish the chunker twice.
  p->tableStream = nullptr;
  int rc = prollyChunkerFinish(&stream->chunker);
  TableEntry* entry = catFind(&p->catalog, stream->tableNumber);
  if (rc == SQLITE_OK && entry != nullptr) {
    entry->root = stream->chunker.root;
    // The seek uses the stream's lastKey, which is why the stream is freed only at the end.
    if (stream->owner != nullptr) standOnLastEntry(stream->owner, entry->root, stream);
  } else {
    // Also reached when the write succeeded but the table has left the catalog: the new root is
    // then discarded and no error is recorded.
    releaseOwner(stream);
    if (rc != SQLITE_OK) {
      sqlite3_log(rc, "vaskmere: writing the streamed entries of table %u failed", stream->tableNumber);
      if (stream->owner != nullptr) tripCursor(stream->owner, rc);
      p->tableStreamError = rc;
    }
  }
  freeStream(stream);
  return p->tableStreamError;
}

// Unlike settleTableStream, this does not report an earlier failure when no stream is open.
int settleTableStreamOf(ProllyBtree* p, uint32_t tableNumber) {
  if (p->tableStream == nullptr || p->tableStream->tableNumber != tableNumber) return SQLITE_OK;
  return settleTableStream(p);
}

void dropTableStream(ProllyBtree* p) {
  ProllyTableStream* stream = p->tableStream;
  p->tableStream = nullptr;
  // Cleared even without an open stream, because a settle that failed has already removed its
  // stream and left only the error.
  p->tableStreamError = SQLITE_OK;
  if (stream == nullptr) return;
  // The chunker is never finished here, so the catalog entry keeps the root it had.
  releaseOwner(stream);
  freeStream(stream);
}
