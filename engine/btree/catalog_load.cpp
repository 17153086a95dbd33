// Stored catalogs read through the connection's main database: whole, or one table at a time.
#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

// Number 1 is the schema table's. This value is set before the first check, so a caller of
// vaskmereLoadCatalog sees it for an empty hash and after a failed load too.
constexpr uint32_t kFirstTableOfEmptyCatalog = 2;

// A catalog chunk, freed when it goes out of scope.
struct CatalogChunk {
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  // Covers the early returns of both loaders, including a read that failed and left bytes null,
  // which sqlite3_free accepts.
  ~CatalogChunk() { sqlite3_free(bytes); }
  int read(ProllyBtree* p, const ProllyHash* hash) {
    return chunkReferencedResult(chunkStoreGet(&p->pStore->chunkStore, hash, &bytes, &length));
  }
};

// Runs before the lookup, so a table that is not found leaves zeros instead of the caller's old
// values. Only root is required; flags and schemaHash may be null.
void clearRootOutputs(ProllyHash* root, uint8_t* flags, ProllyHash* schemaHash) {
  *root = ProllyHash{};
  if (flags != nullptr) *flags = 0;
  if (schemaHash != nullptr) *schemaHash = ProllyHash{};
}

void copyRootOutputs(const CatalogBlobEntry& entry, ProllyHash* root, uint8_t* flags, ProllyHash* schemaHash) {
  std::memcpy(root->bytes, entry.root, kProllyHashSize);
  if (flags != nullptr) *flags = entry.flags;
  if (schemaHash != nullptr) std::memcpy(schemaHash->bytes, entry.schemaHash, kProllyHashSize);
}

// Reads the catalog chunk and finds one entry with find(blob, length, entry).
template <typename Find>
int loadTableRoot(sqlite3* db, const ProllyHash* hash, ProllyHash* root, uint8_t* flags, ProllyHash* schemaHash,
                  Find find) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  // A single-table lookup in an empty catalog finds nothing, whereas vaskmereLoadCatalog reports
  // the same hash as success with no entries.
  if (hash == nullptr || prollyHashIsEmpty(hash)) return SQLITE_NOTFOUND;
  CatalogChunk chunk;
  int rc = chunk.read(p, hash);
  if (rc != SQLITE_OK) return rc;
  CatalogBlobEntry entry;
  rc = find(chunk.bytes, chunk.length, &entry);
  // Copies the hashes out while the chunk is still alive, so the outputs do not depend on the
  // blob, which is freed on return.
  if (rc == SQLITE_OK) copyRootOutputs(entry, root, flags, schemaHash);
  return rc;
}

}  // namespace

int vaskmereLoadCatalog(sqlite3* db, const ProllyHash* hash, TableEntry** entries, int32_t* count,
                        uint32_t* nextTable) {
  *entries = nullptr;
  *count = 0;
  if (nextTable != nullptr) *nextTable = kFirstTableOfEmptyCatalog;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  if (hash == nullptr || prollyHashIsEmpty(hash)) return SQLITE_OK;
  CatalogChunk chunk;
  int rc = chunk.read(p, hash);
  if (rc != SQLITE_OK) return rc;
  // Installing into scratch variables leaves the connection's own catalog, next table number and
  // meta values untouched. On success the entries pass to the caller, who releases them with
  // vaskmereFreeCatalog; the meta values are dropped.
  TableCatalog scratch{};
  uint32_t scratchNext = 0;
  uint32_t scratchMeta[catalog_blob::kMetaSlotCount] = {};
  rc = catalogBlobInstall(chunk.bytes, chunk.length, &scratch, &scratchNext, scratchMeta);
  if (rc != SQLITE_OK) return rc;
  *entries = scratch.entries;
  *count = scratch.count;
  if (nextTable != nullptr) *nextTable = scratchNext;
  return SQLITE_OK;
}

// Each name is a separate allocation, so the names go before the array that holds their pointers.
// The count must be the one the load returned.
void vaskmereFreeCatalog(TableEntry* entries, int32_t count) {
  if (entries == nullptr) return;
  for (int32_t i = 0; i < count; i++) sqlite3_free(entries[i].name);
  sqlite3_free(entries);
}

int vaskmereLoadTableRootByName(sqlite3* db, const ProllyHash* hash, const char* name, ProllyHash* root,
                                uint8_t* flags, ProllyHash* schemaHash) {
  clearRootOutputs(root, flags, schemaHash);
  // A null name still tells a connection without such a btree (SQLITE_ERROR) from a name that is
  // not there (SQLITE_NOTFOUND), as loadTableRoot does.
  if (name == nullptr) return mainProllyBtree(db) == nullptr ? SQLITE_ERROR : SQLITE_NOTFOUND;
  return loadTableRoot(db, hash, root, flags, schemaHash,
                       [name](const uint8_t* blob, int32_t length, CatalogBlobEntry* e) {
                         return catalogBlobFindByName(blob, length, name, e);
                       });
}

int vaskmereLoadTableRootById(sqlite3* db, const ProllyHash* hash, uint32_t tableNumber, ProllyHash* root,
                              uint8_t* flags, ProllyHash* schemaHash) {
  clearRootOutputs(root, flags, schemaHash);
  return loadTableRoot(db, hash, root, flags, schemaHash,
                       [tableNumber](const uint8_t* blob, int32_t length, CatalogBlobEntry* e) {
                         return catalogBlobFindByNumber(blob, length, tableNumber, e);
                       });
}
