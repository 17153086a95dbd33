// Tables of a versioned btree: a new database, creating, dropping and clearing tables, writing
// meta values, and opening cursors. Table numbers only grow: a dropped number is never handed out
// again, so a stale cursor can never land on another table's rows.
#include <cstddef>
#include <cstring>

#include "btree/prolly_btree_slots.h"
#include "btree/table_stream.h"

namespace {

bool inWriteTxn(const ProllyBtree* p) { return p->txnState == prolly::kTxnWrite; }

// Alignment first, then the lazy statement captures: both must see the catalog before it changes.
int prepareCatalogChange(ProllyBtree* p, bool align) {
  if (align) {
    int rc = alignSavepoints(p);
    if (rc != SQLITE_OK) return rc;
  }
  return capturePendingStatementLevels(p);
}

template <typename Fn>
void forEachOwnCursorOn(ProllyBtree* p, uint32_t tableNumber, Fn fn) {
  for (ProllyBtCursor* cur = p->pStore->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) == p && cur->iTable == tableNumber) fn(cur);
  }
}

// Hands the table's pending edits to an open savepoint level, or frees them when none takes
// them; the entry and this btree's cursors are left without a map either way, or on the fresh
// map a level left behind.
int releasePendingEdits(ProllyBtree* p, TableEntry* entry) {
  ProllyMutMap* old = nullptr;
  int moved = 0;
  int rc = snapshotPendingForFlush(p, entry->tableNumber, &entry->pending, &old, &moved);
  if (rc != SQLITE_OK) return rc;
  if (!moved) {
    entry->pending = nullptr;
    catFreePendingMap(old);
  }
  ProllyMutMap* current = entry->pending;
  forEachOwnCursorOn(p, entry->tableNumber, [current](ProllyBtCursor* cur) {
    dropCursorPendingMap(cur);
    cur->pMutMap = current;
  });
  return SQLITE_OK;
}

}  // namespace

int prollyBtreeNewDb(Btree* p) {
  ProllyBtree* bt = prollyBtreeOf(p);
  std::memset(bt->meta, 0, sizeof(bt->meta));
  bt->meta[prolly::kMetaFileFormat] = 4;
  bt->meta[prolly::kMetaTextEncoding] = SQLITE_UTF8;
  TableEntry* schema = findTable(bt, 1);
  if (schema == nullptr) schema = catAdd(&bt->catalog, 1, prolly::kTableIntKey);
  if (schema == nullptr) return SQLITE_NOMEM;
  std::memset(&schema->root, 0, sizeof(schema->root));
  return SQLITE_OK;
}

int prollyBtreeCreateTable(Btree* p, Pgno* piTable, int flags) {
  ProllyBtree* bt = prollyBtreeOf(p);
  if (!inWriteTxn(bt)) return SQLITE_ERROR;
  int rc = prepareCatalogChange(bt, false);
  if (rc != SQLITE_OK) return rc;
  uint32_t number = bt->iNextTable++;
  if (number > bt->meta[prolly::kMetaLargestRoot]) bt->meta[prolly::kMetaLargestRoot] = number;
  if (catAdd(&bt->catalog, number, static_cast<uint8_t>(flags & 3)) == nullptr) return SQLITE_NOMEM;
  *piTable = number;
  return SQLITE_OK;
}

int prollyBtreeDropTable(Btree* p, int iTable, int* piMoved) {
  ProllyBtree* bt = prollyBtreeOf(p);
  if (!inWriteTxn(bt)) return SQLITE_ERROR;
  int rc = prepareCatalogChange(bt, false);
  if (rc != SQLITE_OK) return rc;
  auto number = static_cast<uint32_t>(iTable);
  if (number == 1) {
    TableEntry* schema = findTable(bt, 1);
    if (schema != nullptr) std::memset(&schema->root, 0, sizeof(schema->root));
  } else {
    invalidateCursors(bt->pStore, number, SQLITE_ABORT);
    rc = alignSavepoints(bt);
    if (rc != SQLITE_OK) return rc;
    TableEntry* entry = findTable(bt, number);
    if (entry != nullptr) {
      rc = releasePendingEdits(bt, entry);
      if (rc != SQLITE_OK) return rc;
    }
    forEachOwnCursorOn(bt, number, dropCursorPendingMap);
    catRemove(&bt->catalog, number);
  }
  if (piMoved != nullptr) *piMoved = 0;
  return SQLITE_OK;
}

int prollyBtreeClearTable(Btree* p, int iTable, i64* pnChange) {
  ProllyBtree* bt = prollyBtreeOf(p);
  if (!inWriteTxn(bt)) return SQLITE_ERROR;
  int rc = prepareCatalogChange(bt, false);
  if (rc != SQLITE_OK) return rc;
  auto number = static_cast<uint32_t>(iTable);
  if (pnChange != nullptr) *pnChange = 0;
  if (findTable(bt, number) == nullptr) return SQLITE_OK;
  if (number == 1) {
    bt->schemaTableWritten = 0;
    return SQLITE_OK;
  }
  for (ProllyBtCursor* cur = bt->pStore->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) != bt || cur->iTable != number || cur->eState != prolly::kCursorValid) continue;
    rc = saveCursorPosition(cur);
    if (rc != SQLITE_OK) return rc;
  }
  if (bt->pStore->incrblobCursorCount > 0) {
    for (ProllyBtCursor* cur = bt->pStore->pCursor; cur != nullptr; cur = cur->pNext) {
      if (cur->iTable == number && (cur->curFlags & prolly::kCurIncrblob)) tripCursor(cur, SQLITE_ABORT);
    }
  }
  rc = alignSavepoints(bt);
  if (rc != SQLITE_OK) return rc;
  // Alignment may capture the catalog but never moves its entries; look the entry up again anyway.
  TableEntry* entry = findTable(bt, number);
  if (pnChange != nullptr) {
    rc = flushPendingForTable(bt, bt->pStore, entry, 1);
    if (rc != SQLITE_OK) return rc;
    if (!prollyHashIsEmpty(&entry->root)) {
      uint64_t rows = 0;
      rc = prollySubtreeCount(&bt->pStore->chunkStore, &bt->pStore->cache, &entry->root, &rows);
      if (rc != SQLITE_OK) return rc;
      *pnChange = static_cast<i64>(rows);
    }
  }
  if (entry->pending != nullptr) {
    rc = releasePendingEdits(bt, entry);
    if (rc != SQLITE_OK) return rc;
  }
  std::memset(&entry->root, 0, sizeof(entry->root));
  return SQLITE_OK;
}

int prollyBtreeUpdateMeta(Btree* p, int idx, u32 value) {
  ProllyBtree* bt = prollyBtreeOf(p);
  if (idx < 1 || idx >= prolly::kMetaCount || !inWriteTxn(bt)) return SQLITE_ERROR;
  int rc = prepareCatalogChange(bt, true);
  if (rc != SQLITE_OK) return rc;
  bt->meta[idx] = value;
  if (idx == prolly::kMetaSchemaVersion) {
    bt->schemaChanged = 1;
    bt->schemaTableWritten = 1;
    // Other connections see a new data version; this one's own view of it stays put.
    if (bt->pStore->pPager != nullptr) bt->pStore->pPager->dataVersion++;
    bt->dataVersionOffset--;
  }
  return SQLITE_OK;
}

namespace {

// Every statement opens its cursors afresh: the fields around the tree cursor are zeroed here and
// the tree cursor zeroes itself when it is set up, so no byte is cleared twice.
void zeroAroundTreeCursor(ProllyBtCursor* cur) {
  auto* bytes = reinterpret_cast<unsigned char*>(cur);
  constexpr size_t kTreeStart = offsetof(ProllyBtCursor, tree);
  constexpr size_t kTreeEnd = kTreeStart + sizeof(ProllyCursor);
  std::memset(bytes, 0, kTreeStart);
  std::memset(bytes + kTreeEnd, 0, sizeof(ProllyBtCursor) - kTreeEnd);
}

}  // namespace

int prollyBtreeCursor(Btree* p, Pgno iTable, int wrFlag, KeyInfo* pKeyInfo, BtCursor* pCur) {
  ProllyBtree* bt = prollyBtreeOf(p);
  // An empty tree reads no chunk, so over a damaged log an empty schema table would pass for a
  // library without tables, where the damage may have taken them.
  if (bt->pStore->chunkStore.logDamaged) return SQLITE_CORRUPT_BKPT;
  TableEntry* entry = findTable(bt, iTable);
  if (entry == nullptr) {
    if (iTable != 1 && iTable < bt->iNextTable) {
      sqlite3_log(SQLITE_CORRUPT,
                  "vaskmere: cursor open on iTable=%u not in catalog (iNextTable=%u, %s requested); rejecting as "
                  "CORRUPT. Likely cause: stale schema cache after a branch switch, DROP, or concurrent catalog "
                  "rewrite.",
                  iTable, bt->iNextTable, pKeyInfo != nullptr ? "BLOBKEY" : "INTKEY");
      return SQLITE_CORRUPT_BKPT;
    }
    entry = catAdd(&bt->catalog, iTable, pKeyInfo != nullptr ? prolly::kTableBlobKey : prolly::kTableIntKey);
    if (entry == nullptr) return SQLITE_NOMEM;
  }
  if (bt->tableStreamError != SQLITE_OK) return bt->tableStreamError;
  const bool intKey = (entry->flags & prolly::kTableIntKey) != 0;
  int rc = SQLITE_OK;
  const int tableRoot = intKey ? 0 : tableEntryIsTableRoot(bt, entry, &rc);
  if (rc != SQLITE_OK) return rc;
  // A failed open leaves SQLite's zeroed cursor as it was.
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  zeroAroundTreeCursor(cur);
  cur->base.pBtree = p;
  cur->base.pOps = &prollyCursorOps;
  cur->iTable = iTable;
  cur->pKeyInfo = pKeyInfo;
  cur->eState = prolly::kCursorInvalid;
  cur->mutIdx = -1;
  cur->mutPhysIdx = -1;
  cur->curIntKey = intKey;
  cur->isTableRoot = static_cast<uint8_t>(tableRoot);
  cur->pStore = bt->pStore;
  if (wrFlag & BTREE_WRCSR) cur->curFlags |= prolly::kCurWrite;
  cur->pMutMap = entry->pending;
  prollyCursorInit(&cur->tree, &bt->pStore->chunkStore, &bt->pStore->cache, &entry->root,
                   entry->flags & (prolly::kTableIntKey | prolly::kTableBlobKey), 1);
  cur->pNext = bt->pStore->pCursor;
  bt->pStore->pCursor = cur;
  return SQLITE_OK;
}
