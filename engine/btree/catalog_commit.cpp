// The catalog a commit stores and the catalog a btree installs.
#include "btree/catalog_blob.h"
#include "btree/catalog_serializer.h"
#include "btree/prolly_btree.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

// The canonical writer over the btree's own catalog.
int writeFullCatalog(ProllyBtree* p, uint8_t** blob, int32_t* length) {
  return vaskmereSerializeCatalogEntriesForBtreeImpl(p, p->catalog.entries, p->catalog.count, nullptr, 0, 0, blob,
                                                     length);
}

}  // namespace

int deserializeCatalog(ProllyBtree* p, const uint8_t* blob, int32_t length) {
  return catalogBlobInstall(blob, length, &p->catalog, &p->iNextTable, p->meta);
}

int serializeCatalogForCommit(ProllyBtree* p, uint8_t** blob, int32_t* length) {
  *blob = nullptr;
  *length = 0;
  // A changed schema can add or drop rows, so it goes through the full writer, as does a btree
  // with no committed catalog to start from. Otherwise the committed blob is the base and the
  // patch below writes the new one from it.
  if (p->schemaChanged || prollyHashIsEmpty(&p->committedCatalog)) return writeFullCatalog(p, blob, length);
  const uint8_t* base = p->catalogBlob;
  int32_t baseLength = p->catalogBlobLength;
  uint8_t* read = nullptr;
  // The cached blob counts as base only while its hash equals the committed catalog's; otherwise
  // the committed chunk is read from the store, and one that is not found leads to the full
  // writer.
  if (base == nullptr || baseLength <= 0 || !(p->catalogBlobHash == p->committedCatalog)) {
    int rc = chunkStoreGet(&p->pStore->chunkStore, &p->committedCatalog, &read, &baseLength);
    if (rc == SQLITE_NOTFOUND) return writeFullCatalog(p, blob, length);
    if (rc != SQLITE_OK) return rc;
    base = read;
  }
  int rc = catalogBlobPatchRoots(base, baseLength, &p->catalog, p->schemaTableWritten != 0,
                                 p->meta[prolly::kMetaUserVersion], p->meta[prolly::kMetaApplicationId], blob, length);
  // Freed only after the patch has read from base, which may point into it; null when the cached
  // blob was used.
  sqlite3_free(read);
  return rc == SQLITE_NOTFOUND ? writeFullCatalog(p, blob, length) : rc;
}
