// The catalog writer and the schema-table builder on a versioned btree and its connection.
#include "btree/catalog_serializer.h"
#include "btree/flushed_catalog.h"
#include "btree/prolly_btree.h"

namespace {

// Where the connection attached the btree, -1 when it did not.
int attachedIndex(const ProllyBtree* p) {
  // Compares the address of the embedded base with every slot, so a btree attached under another
  // name or in a temporary slot is found too. A btree without a connection gives -1 like an
  // unattached one.
  sqlite3* db = p->base.db;
  if (db == nullptr) return -1;
  for (int i = 0; i < db->nDb; i++) {
    if (db->aDb[i].pBt == &p->base) return i;
  }
  return -1;
}

// An unattached btree is looked up as "main", so callers always get a usable schema name.
const char* attachedName(const ProllyBtree* p) {
  const int i = attachedIndex(p);
  return i < 0 ? "main" : p->base.db->aDb[i].zDbSName;
}

CatalogTrees treesOf(ProllyBtree* p) { return {&p->pStore->chunkStore, &p->pStore->cache}; }

// The ops pointer tells a versioned btree from one with another implementation, and must match
// before pStore can be read as part of a ProllyBtree.
bool isVersionedBtree(const ProllyBtree* p) {
  return p != nullptr && p->base.pOps == &prollyBtreeOps && p->pStore != nullptr;
}

// The pending edits of every cursor's table, then of every catalog entry, written into the trees.
int flushPendingEdits(ProllyBtree* p) {
  // The cursor list hangs off the store, which several btrees may share, so cursors of other
  // btrees are skipped and their edits stay pending.
  for (ProllyBtCursor* cur = p->pStore->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) != p || cur->pMutMap == nullptr || cur->pMutMap->nEntry == 0) continue;
    int rc = flushMutMap(cur);
    if (rc != SQLITE_OK) return rc;
  }
  // Two full passes: the second finds nothing unless a flush of the first left edits behind.
  for (int pass = 0; pass < 2; pass++) {
    for (int32_t i = 0; i < p->catalog.count; i++) {
      int rc = flushPendingForTable(p, p->pStore, &p->catalog.entries[i], 1);
      if (rc != SQLITE_OK) return rc;
    }
  }
  return SQLITE_OK;
}

CatalogSerializeTarget targetOf(ProllyBtree* p, int dbIndex) {
  return {p->base.db, dbIndex, treesOf(p), &p->catalog, p->meta[prolly::kMetaUserVersion],
          p->meta[prolly::kMetaApplicationId]};
}

}  // namespace

int vaskmereSerializeCatalogEntriesForBtreeImpl(ProllyBtree* p, TableEntry* entries, int32_t entryCount,
                                                const SchemaRowOverride* overrides, int32_t overrideCount,
                                                int skipLiveSchema, uint8_t** blob, int32_t* length) {
  *blob = nullptr;
  *length = 0;
  // Only the store is checked here: p itself must be a non-null versioned btree. Blob and length
  // are cleared first, so they are defined on this early return too.
  if (p->pStore == nullptr) return SQLITE_ERROR;
  return serializeCatalog(targetOf(p, attachedIndex(p)), entries, entryCount, overrides, overrideCount,
                          skipLiveSchema != 0, blob, length);
}

int vaskmereSerializeCatalogEntries(sqlite3* db, TableEntry* entries, int32_t entryCount, uint8_t** blob,
                                    int32_t* length) {
  *blob = nullptr;
  *length = 0;
  if (db == nullptr) return SQLITE_MISUSE;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  return vaskmereSerializeCatalogEntriesForBtreeImpl(p, entries, entryCount, nullptr, 0, 0, blob, length);
}

int vaskmereFlushAndSerializeBtreeCatalog(ProllyBtree* p, uint8_t** blob, int32_t* length) {
  *blob = nullptr;
  *length = 0;
  if (!isVersionedBtree(p)) return SQLITE_ERROR;
  // Outside a write transaction nothing is flushed, and the catalog is serialized from its entries
  // as they stand.
  if (p->txnState == prolly::kTxnWrite) {
    int rc = flushPendingEdits(p);
    if (rc != SQLITE_OK) return rc;
  }
  const int dbIndex = attachedIndex(p);
  // SQLITE_NOTFOUND is the one result that means the full serialization below is needed. Anything
  // else, success included, is final and returned with whatever blob the patch produced.
  int rc = flushedCatalogPatch(p, dbIndex, blob, length);
  if (rc != SQLITE_NOTFOUND) return rc;
  // A catalog of fewer than two entries skips the hash refresh, so it does not fail here for want
  // of a connection. With two or more, a btree without one ends in SQLITE_MISUSE.
  if (p->catalog.count >= 2) {
    rc = vaskmereUpdateSchemaHashesForBtree(p);
    if (rc != SQLITE_OK) return rc;
  }
  SqliteArray<int32_t> sources;
  rc = serializeCatalogInOrder(targetOf(p, dbIndex), p->catalog.entries, p->catalog.count, blob, length, &sources);
  // Runs only after success, because blob and sources describe a complete serialization only then.
  // The blob stays the caller's to free.
  if (rc == SQLITE_OK) flushedCatalogRemember(p, dbIndex, *blob, *length, sources);
  return rc;
}

int vaskmereUpdateSchemaHashesForBtree(ProllyBtree* p) {
  if (p->base.db == nullptr) return SQLITE_MISUSE;
  return refreshSchemaHashes(p->base.db, attachedName(p), &p->catalog);
}

int vaskmereBuildNamedStageMasterRoot(sqlite3* db, const ProllyHash* sourceRoot, uint8_t sourceFlags,
                                      const ProllyHash* baseRoot, uint8_t baseFlags, const char* const* names,
                                      int32_t nameCount, const TableEntry* entries, int32_t entryCount,
                                      int takeViewsFromSource, ProllyHash* root) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  // sourceRoot is dereferenced and must not be null, while baseRoot is passed on as a pointer
  // because it may be.
  return buildNamedStageSchemaRoot(treesOf(p), *sourceRoot, sourceFlags, baseRoot, baseFlags, names, nameCount,
                                   entries, entryCount, takeViewsFromSource != 0, root);
}
