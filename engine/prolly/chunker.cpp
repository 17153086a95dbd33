#include "prolly/chunker.h"

#include <cstring>

#include "chunkstore/hashing/blake3_batch.h"
#include "prolly/leaf_hasher.h"
#include "prolly/node_io.h"
#include "prolly/weibull_table.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

// Steps 4-7 of the boundary rule, for a running size inside the window.
bool weibullBoundary(int64_t runningSize, int64_t entrySize, const uint8_t* key, int32_t keyLength,
                     int level) {
  uint32_t h = prollyXXH32(key, keyLength, uint32_t(level));
  const double* table = weibullTable();
  int64_t before = runningSize - entrySize;
  double p0 = table[before < 0 ? 0 : before];
  double p1 = table[runningSize];
  if (1 - p0 <= 0) return true;
  return (p1 - p0) / (1 - p0) > h / 4294967295.0;
}

void resetLevel(ProllyChunkerLevel* level) {
  prollyNodeBuilderReset(&level->builder);
  level->entries = 0;
  level->bytes = 0;
  level->subtree = 0;
}

// The last key of a level's open node, copied because the builder is reset afterwards.
struct LastKey {
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  ~LastKey() { sqlite3_free(bytes); }
};

int copyLastKey(const ProllyNodeBuilder* b, LastKey* out) {
  uint32_t start = b->keyOffsets[b->count - 1];
  out->length = int32_t(uint32_t(b->keyBytesUsed) - start);
  out->bytes = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(out->length) + 1));
  if (out->bytes == nullptr) return SQLITE_NOMEM;
  if (out->length > 0) std::memcpy(out->bytes, b->keyBuf + start, size_t(out->length));
  return SQLITE_OK;
}

// Stores hashed leaves and writes their hashes into their entries of the open level-1 node.
int storeHashedLeaves(ProllyChunker* c, ProllyChunkerLeafBatch* batch, const ProllyHash* hashes) {
  const int32_t n = batch->count;
  batch->count = 0;
  ProllyNodeBuilder* parent = c->levelsInUse > 1 ? &c->levels[1].builder : nullptr;
  int rc = SQLITE_OK;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* data = batch->data[i];
    batch->data[i] = nullptr;
    if (rc != SQLITE_OK) {
      sqlite3_free(data);
      continue;
    }
    const int32_t at = batch->parentIndex[i];
    if (parent == nullptr || at >= parent->count) {
      sqlite3_free(data);
      rc = SQLITE_INTERNAL;
      continue;
    }
    std::memcpy(parent->valBuf + parent->valOffsets[at], hashes[i].bytes, kChildHashSize);
    rc = writeOwnedHashedNode(c->store, batch->cached[i] ? c->cache : nullptr, data, int32_t(batch->length[i]),
                              hashes[i]);
  }
  return rc;
}

// Stores the batch handed to the hasher once it is hashed; it holds leaves before the open batch's.
int storeHandedLeaves(ProllyChunker* c) {
  if (c->handed.count == 0) return SQLITE_OK;
  c->hasher->wait();
  return storeHashedLeaves(c, &c->handed, c->handedHashes);
}

// Hashes the batched leaves together and stores them, after those handed to the hasher.
int storeLeafBatch(ProllyChunker* c) {
  int rc = storeHandedLeaves(c);
  ProllyChunkerLeafBatch* batch = &c->batch;
  if (rc != SQLITE_OK || batch->count == 0) return rc;
  ProllyHash hashes[kLeafBatchSize];
  static_assert(sizeof(ProllyHash) == kProllyHashSize);
  blake3_hash_batch(batch->data, batch->length, size_t(batch->count), hashes[0].bytes, kProllyHashSize);
  return storeHashedLeaves(c, batch, hashes);
}

// Makes room in a full batch: hands it to the hasher (storing the one handed before) where the
// build hashes aside and a thread can be had, else hashes and stores it here.
int makeRoomInLeafBatch(ProllyChunker* c) {
  if (c->hashAside && c->hasher == nullptr) c->hasher = LeafHasher::start();
  if (c->hasher == nullptr) return storeLeafBatch(c);
  const int rc = storeHandedLeaves(c);
  if (rc != SQLITE_OK) return rc;
  c->handed = c->batch;
  c->batch.count = 0;
  c->hasher->hash(c->handed.data, c->handed.length, size_t(c->handed.count), c->handedHashes[0].bytes,
                  kProllyHashSize);
  return SQLITE_OK;
}

void dropLeaves(ProllyChunkerLeafBatch* batch) {
  for (int32_t i = 0; i < batch->count; ++i) {
    sqlite3_free(batch->data[i]);
    batch->data[i] = nullptr;
  }
  batch->count = 0;
}

// Finishes the open leaf: into the batch (its hash zeros until the batch is stored) when it can be
// hashed with others, else written at once with its hash.
int finishLeaf(ProllyChunker* c, ProllyHash* hash) {
  const ProllyNodeBuilder* b = &c->levels[0].builder;
  if (b->pendingZeroTail > 0) return finishFlushLevel(c, 0, hash);
  uint8_t* data = nullptr;
  int32_t declared = 0;
  int64_t tail = 0;
  int rc = prollyNodeBuilderFinishSparse(b, &data, &declared, &tail);
  if (rc != SQLITE_OK) return rc;
  ProllyCache* cache = c->leavesUncached ? nullptr : c->cache;
  if (declared > BLAKE3_BATCH_INPUT_MAX) return writeOwnedNode(c->store, cache, data, declared, hash);
  if (c->batch.count == kLeafBatchSize) rc = makeRoomInLeafBatch(c);
  if (rc != SQLITE_OK) {
    sqlite3_free(data);
    return rc;
  }
  ProllyChunkerLeafBatch* batch = &c->batch;
  const int32_t i = batch->count++;
  batch->data[i] = data;
  batch->length[i] = uint32_t(declared);
  batch->parentIndex[i] = c->levelsInUse > 1 ? c->levels[1].builder.count : 0;
  batch->cached[i] = cache != nullptr ? 1 : 0;
  std::memset(hash->bytes, 0, kProllyHashSize);
  return SQLITE_OK;
}

// Writes level L's node and adds its (last key, hash, subtree total) entry to level L + 1.
int closeNodeUpward(ProllyChunker* c, int level) {
  ProllyChunkerLevel* lv = &c->levels[level];
  LastKey last;
  int rc = copyLastKey(&lv->builder, &last);
  uint64_t subtree = lv->subtree;
  ProllyHash hash;
  if (rc == SQLITE_OK) rc = level == 0 ? finishLeaf(c, &hash) : finishFlushLevel(c, level, &hash);
  if (rc != SQLITE_OK) return rc;
  if (level + 1 >= kNodeMaxLevels) return SQLITE_FULL;
  rc = addToLevel(c, level + 1, last.bytes, last.length, hash.bytes, kChildHashSize, 0, subtree);
  if (rc == SQLITE_OK) resetLevel(&c->levels[level]);
  return rc;
}

}  // namespace

int chunkBoundary(int entryCount, int64_t runningSize, int64_t entrySize, const uint8_t* key,
                  int32_t keyLength, int level) {
  if (entryCount < 2) return 0;
  if (runningSize >= kChunkMaxSize) return 1;
  if (runningSize < kChunkMinSize) return 0;
  return weibullBoundary(runningSize, entrySize, key, keyLength, level) ? 1 : 0;
}

int addToLevel(ProllyChunker* c, int level, const uint8_t* key, int32_t keyLength, const uint8_t* value,
               int32_t valueLength, int64_t zeroTail, uint64_t subtreeCount) {
  // Merge walks add at the level of a node they read; a damaged node may claim any level.
  if (level < 0 || level >= kNodeMaxLevels) return SQLITE_FULL;
  for (; c->levelsInUse <= level; c->levelsInUse++) {
    ProllyChunkerLevel* fresh = &c->levels[c->levelsInUse];
    std::memset(fresh, 0, sizeof *fresh);
    builderStart(&fresh->builder, uint8_t(c->levelsInUse), c->keyFlags);
  }
  ProllyChunkerLevel* lv = &c->levels[level];
  int rc;
  if (level > 0)
    rc = builderAddCore(&lv->builder, key, keyLength, value, valueLength, subtreeCount, 1);
  else if (zeroTail >= 1)
    rc = prollyNodeBuilderAddZeroTail(&lv->builder, key, keyLength, value, valueLength, zeroTail);
  else
    rc = builderAddCore(&lv->builder, key, keyLength, value, valueLength, 0, 0);
  if (rc != SQLITE_OK) return rc;

  int64_t entrySize = level > 0 ? keyLength + kInternalEntryOverhead
                                : keyLength + valueLength + zeroTail + kLeafEntryOverhead;
  lv->entries++;
  lv->subtree += level > 0 ? subtreeCount : 1;
  int64_t running = int64_t(lv->bytes) + entrySize;
  lv->bytes = uint32_t(running);
  if (!chunkBoundary(int(lv->entries), running, entrySize, key, keyLength, level)) return SQLITE_OK;
  return closeNodeUpward(c, level);
}

int finishFlushLevel(ProllyChunker* c, int level, ProllyHash* hash) {
  if (level == 1) {
    int rc = storeLeafBatch(c);
    if (rc != SQLITE_OK) return rc;
  }
  uint8_t* data = nullptr;
  int32_t declared = 0;
  int64_t tail = 0;
  int rc = prollyNodeBuilderFinishSparse(&c->levels[level].builder, &data, &declared, &tail);
  if (rc != SQLITE_OK) return rc;
  if (tail > 0) {
    rc = chunkStorePutSparse(c->store, data, int32_t(declared - tail), tail, hash);
    sqlite3_free(data);
    return rc;
  }
  return writeOwnedNode(c->store, level == 0 && c->leavesUncached ? nullptr : c->cache, data, declared, hash);
}

int prollyChunkerFinish(ProllyChunker* c) {
  std::memset(&c->root, 0, sizeof c->root);
  c->leavesUncached = 0;
  for (int level = 0; level < c->levelsInUse; ++level) {
    if (c->levels[level].entries == 0) continue;
    bool top = true;
    for (int above = level + 1; above < c->levelsInUse; ++above)
      if (c->levels[above].entries > 0) top = false;
    if (top) {
      int rc = finishFlushLevel(c, level, &c->root);
      if (rc == SQLITE_OK) resetLevel(&c->levels[level]);
      return rc;
    }
    int rc = closeNodeUpward(c, level);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

void prollyChunkerFree(ProllyChunker* c) {
  // The hasher may still read the handed batch: joined before its leaves are freed.
  delete c->hasher;
  c->hasher = nullptr;
  dropLeaves(&c->handed);
  dropLeaves(&c->batch);
  for (int level = 0; level < c->levelsInUse; ++level) prollyNodeBuilderFree(&c->levels[level].builder);
  c->levelsInUse = 0;
}
