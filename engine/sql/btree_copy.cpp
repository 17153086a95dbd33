// Copying one versioned btree onto another: the destination takes the source's table catalog,
// meta values and next table number. The catalog names trees by their root hashes only, so the
// chunks those roots reach are copied into the destination's store too; without them the copy
// would name trees its file does not hold.
#include "btree/prolly_btree.h"
#include "btree/sqlite_array.h"
#include "chunkstore/hashing/prolly_hash_set.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/chunk_kinds.h"

namespace {

struct ChunkWalk {
  ChunkStore* source;
  ChunkStore* destination;
  ProllyHashSet seen;
  SqliteArray<ProllyHash> stack;
};

int pushChild(void* context, const ProllyHash* child, int32_t) {
  auto* walk = static_cast<ChunkWalk*>(context);
  if (prollyHashSetContains(&walk->seen, child)) return SQLITE_OK;
  int rc = prollyHashSetAdd(&walk->seen, child);
  return rc == SQLITE_OK ? walk->stack.push(*child) : rc;
}

// Copies every chunk reachable from root that the destination lacks. A chunk the destination
// already holds is taken as holding its subtree too, as a store never keeps a node without its
// children.
int copyReachableChunks(ChunkWalk* walk, const ProllyHash& root) {
  if (prollyHashIsEmpty(&root)) return SQLITE_OK;
  int rc = pushChild(walk, &root, 0);
  while (rc == SQLITE_OK && walk->stack.size() > 0) {
    ProllyHash hash = walk->stack[walk->stack.size() - 1];
    walk->stack.truncate(walk->stack.size() - 1);
    uint8_t* data = nullptr;
    int32_t length = 0;
    rc = chunkStoreGet(walk->destination, &hash, &data, &length);
    sqlite3_free(data);
    if (rc == SQLITE_OK) continue;
    if (rc != SQLITE_NOTFOUND) return rc;
    rc = chunkStoreGet(walk->source, &hash, &data, &length);
    if (rc == SQLITE_OK) rc = chunkStorePut(walk->destination, data, length, nullptr);
    if (rc == SQLITE_OK) rc = vaskmereEnumerateChunkChildren(data, length, pushChild, walk);
    sqlite3_free(data);
  }
  return rc;
}

int copyCatalogChunks(ProllyBtree* to, ProllyBtree* from) {
  if (to->pStore == from->pStore) return SQLITE_OK;
  ChunkWalk walk{&from->pStore->chunkStore, &to->pStore->chunkStore, {}, {}};
  int rc = prollyHashSetInit(&walk.seen, 256);
  for (int32_t i = 0; rc == SQLITE_OK && i < from->catalog.count; i++) {
    rc = copyReachableChunks(&walk, from->catalog.entries[i].root);
  }
  prollyHashSetFree(&walk.seen);
  return rc;
}

}  // namespace

extern "C" int prollyBtreeCopyFile(Btree* pTo, Btree* pFrom) {
  ProllyBtree* to = prollyBtreeOf(pTo);
  ProllyBtree* from = prollyBtreeOf(pFrom);
  int rc = copyCatalogChunks(to, from);
  if (rc != SQLITE_OK) return rc;
  invalidateCursors(to->pStore, 0, SQLITE_ABORT);
  catFree(&to->catalog);
  for (int32_t i = 0; i < from->catalog.count; i++) {
    const TableEntry& source = from->catalog.entries[i];
    TableEntry* entry = catAdd(&to->catalog, source.tableNumber, source.flags);
    if (entry == nullptr) return SQLITE_NOMEM;
    entry->root = source.root;
  }
  for (int i = 0; i < prolly::kMetaCount; i++) to->meta[i] = from->meta[i];
  to->iNextTable = from->iNextTable;
  if (to->pStore->pPager != nullptr) {
    to->pStore->pPager->dataVersion++;
    to->dataVersionOffset--;
  } else {
    to->dataVersionOffset++;
  }
  return SQLITE_OK;
}
