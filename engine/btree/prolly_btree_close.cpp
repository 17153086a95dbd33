// Closing cursors and btree handles of a versioned database. The store goes with its last handle.
#include "btree/flushed_catalog.h"
#include "btree/prolly_btree_slots.h"
#include "btree/table_stream.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

// Walks the links rather than the cursors, so removing the head of the list needs no special case.
void unlinkCursor(ProllyStore* store, ProllyBtCursor* cur) {
  for (ProllyBtCursor** link = &store->pCursor; *link != nullptr; link = &(*link)->pNext) {
    if (*link == cur) {
      *link = cur->pNext;
      return;
    }
  }
}

void releaseStore(ProllyStore* store) {
  // With two handles on a store, the first close leaves the count at 1 and returns; the second
  // reaches 0 and frees everything.
  if (--store->refCount > 0) return;
  if (store->pPager != nullptr) pagerShimDestroy(store->pPager);
  prollyCacheFree(&store->cache);
  chunkStoreClose(&store->chunkStore);
  sqlite3_free(store);
}

}  // namespace

int prollyBtCursorCloseCursor(BtCursor* pCur) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  ProllyStore* store = cur->pStore;
  // A cursor already closed has no store, so closing it again does nothing.
  if (store == nullptr) return SQLITE_OK;
  if ((cur->curFlags & prolly::kCurIncrblob) && store->incrblobCursorCount > 0) store->incrblobCursorCount--;
  prollyCursorClose(&cur->tree);
  clearPayloadCache(cur);
  sqlite3_free(cur->pRecBuf);
  sqlite3_free(cur->pProbeRec);
  // The seek key may lie in the cursor's own inline buffer, which must not go to sqlite3_free.
  if (cur->pSeekKey != cur->inlineKey) sqlite3_free(cur->pSeekKey);
  sqlite3_free(cur->pScanRec);
  sqlite3_free(cur->pSavedKey);
  sqlite3_free(cur->pBoundKey);
  cur->pRecBuf = cur->pProbeRec = cur->pSeekKey = cur->pScanRec = cur->pSavedKey = cur->pBoundKey = nullptr;
  unlinkCursor(store, cur);
  cur->pNext = nullptr;
  cur->base.pBtree = nullptr;
  cur->pStore = nullptr;
  // The pending map is shared with the table's catalog entry, so the cursor only lets go of it.
  cur->pMutMap = nullptr;
  cur->eState = prolly::kCursorInvalid;
  return SQLITE_OK;
}

int prollyBtreeClose(Btree* p) {
  ProllyBtree* bt = prollyBtreeOf(p);
  ProllyStore* store = bt->pStore;
  dropTableStream(bt);
  // Each close unlinks the cursor from the store, which moves the head on and ends the loop. It
  // must run while the store and the catalog's pending maps still exist.
  while (store != nullptr && store->pCursor != nullptr) {
    ProllyBtCursor* cur = store->pCursor;
    cur->base.pOps->CloseCursor(&cur->base);
  }
  if (bt->pSchema != nullptr) {
    if (bt->xFreeSchema != nullptr) bt->xFreeSchema(bt->pSchema);
    sqlite3_free(bt->pSchema);
  }
  catFree(&bt->catalog);
  sqlite3_free(bt->catalogBlob);
  flushedCatalogFree(bt->flushedCatalog);
  if (bt->derivedSchema != nullptr && bt->xFreeDerivedSchema != nullptr) bt->xFreeDerivedSchema(bt->derivedSchema);
  freeAllSavepoints(bt);
  // Freeing the levels keeps their array, so it is freed separately.
  sqlite3_free(bt->savepoints);
  chunkStoreFreeSequences(&bt->sequencesAtBegin);
  if (store != nullptr) releaseStore(store);
  freeSessionStrings(&bt->session);
  sqlite3_free(bt);
  return SQLITE_OK;
}
