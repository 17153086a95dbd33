/*
 * Moves nodes between the chunk store, the node cache and builders. Reads try the cache first and
 * put what they load into it; read-ahead fills the cache with children before they are asked for.
 * Fetches instead give the caller a private buffer with a parsed view into it. Writes finish a
 * builder, optionally check that the chunker would have cut the node in the same place, hash the
 * bytes, store them and then hand the buffer to the cache. Buffers come from the SQLite allocator,
 * and each step either passes its buffer on or frees it.
 */
#include "prolly/node_io.h"

#include <algorithm>
#include <cstring>

#include "prolly/chunker.h"
#include "sqlite3.h"

using namespace prolly;

// On success the caller holds a reference to the entry and must release it. A loaded buffer is
// handed over to the cache, so it is not freed here even when rc reports an error.
int prollyLoadNode(ChunkStore* store, ProllyCache* cache, const ProllyHash* hash, ProllyCacheEntry** entry) {
  *entry = prollyCacheLookup(cache, hash);
  if (*entry) return SQLITE_OK;
  uint8_t* data = nullptr;
  int32_t length = 0;
  int rc = chunkReferencedResult(chunkStoreGet(store, hash, &data, &length));
  if (rc != SQLITE_OK) return rc;
  chunkStoreSettleIndex(store);
  *entry = prollyCachePutOwned(cache, hash, data, length, &rc);
  return rc;
}

bool prollyChildCached(ProllyCache* cache, const ProllyNode* node, int index) {
  ProllyHash child;
  std::memcpy(child.bytes, nodeValue(node, index), kProllyHashSize);
  ProllyCacheEntry* cached = prollyCacheLookup(cache, &child);
  if (cached == nullptr) return false;
  // The lookup took a reference that must be given back, so the answer holds only for this moment
  // and does not keep the child cached.
  prollyCacheRelease(cached);
  return true;
}

// The caller's wanted array needs room for most hashes. Cached children use no slot: from child 3
// with child 4 cached and most = 3, the result is children 3, 5 and 6.
int32_t prollyUncachedChildren(ProllyCache* cache, const ProllyNode* node, int from, int32_t most,
                               ProllyHash* wanted) {
  int32_t count = 0;
  for (int i = from; i < node->count && count < most; ++i) {
    if (prollyChildCached(cache, node, i)) continue;
    std::memcpy(wanted[count++].bytes, nodeValue(node, i), kProllyHashSize);
  }
  return count;
}

void prollyCacheReadAhead(ProllyCache* cache, ChunkReadAhead* read, int32_t count, bool passing) {
  for (int32_t i = 0; i < count; ++i) {
    // The result is dropped for each chunk: a node that did not get into the cache is simply
    // loaded by prollyLoadNode when it is needed, and any error shows up there.
    int rc = SQLITE_OK;
    ProllyCacheEntry* entry = prollyCachePutOwned(cache, &read[i].hash, read[i].data, read[i].length, &rc);
    // A count of 1 means that only this loop holds the entry. An entry someone else is using keeps
    // its flag.
    if (entry != nullptr && entry->refCount == 1) entry->passing = passing;
    prollyCacheRelease(entry);
  }
}

void prollyReadAheadChunks(ChunkStore* store, ProllyCache* cache, const ProllyHash* wanted, int32_t count,
                           bool passing) {
  ChunkReadAhead read[kMaxReadAheadChunks];
  const int32_t n = chunkStoreReadAhead(store, wanted, count, kNodeReadSlack, read);
  prollyCacheReadAhead(cache, read, n, passing);
  if (n > 0) chunkStoreSettleIndex(store);
}

// The node must be internal and from a valid index, because the first test reads that child's hash
// directly. That one child stands for its whole group: if it is cached, the later ones are not
// examined.
void prollyReadAheadChildren(ChunkStore* store, ProllyCache* cache, const ProllyNode* node, int from, int32_t most,
                             bool passing) {
  static_assert(kReadAheadChildren <= kMaxReadAheadChunks);
  if (prollyChildCached(cache, node, from)) return;  // read ahead already, or cached anyway
  ProllyHash wanted[kReadAheadChildren];
  // The smaller of the two limits keeps the scan within wanted, whatever the caller asks for.
  const int32_t count = prollyUncachedChildren(cache, node, from, std::min(most, kReadAheadChildren), wanted);
  prollyReadAheadChunks(store, cache, wanted, count, passing);
}

// On success the caller owns *data and frees it with sqlite3_free, but only when done with node,
// which points into it. On failure *data is null.
int prollyFetchNode(ChunkStore* store, const ProllyHash* hash, ProllyNode* node, uint8_t** data) {
  *data = nullptr;
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  int rc = chunkReferencedResult(chunkStoreGet(store, hash, &bytes, &length));
  if (rc != SQLITE_OK) return rc;
  rc = prollyNodeParseSparse(node, bytes, length, length);
  if (rc != SQLITE_OK) {
    sqlite3_free(bytes);
    return rc;
  }
  *data = bytes;
  return SQLITE_OK;
}

int prollyFetchNodeCached(ChunkStore* store, ProllyCache* cache, const ProllyHash* hash, ProllyNode* node,
                          uint8_t** data) {
  *data = nullptr;
  if (cache == nullptr) return prollyFetchNode(store, hash, node, data);
  ProllyCacheEntry* entry = nullptr;
  int rc = prollyLoadNode(store, cache, hash, &entry);
  if (rc != SQLITE_OK) return rc;
  const int32_t length = static_cast<int32_t>(entry->node.declaredLength);
  // The caller gets its own copy, so the cache reference can be dropped at once and the result
  // does not depend on the entry staying cached.
  uint8_t* copy = copyNodeData(&entry->node);
  prollyCacheRelease(entry);
  if (copy == nullptr) return prollyFetchNode(store, hash, node, data);  // sparse, or short of memory
  // copyNodeData allocates the slack but copies only the declared bytes, so the zeros are added
  // here.
  std::memset(copy + length, 0, kNodeReadSlack);
  // The cached view points into the cache's buffer, so the copy needs a view of its own.
  rc = prollyNodeParseSparse(node, copy, length, length);
  if (rc != SQLITE_OK) {
    sqlite3_free(copy);
    return rc;
  }
  *data = copy;
  return SQLITE_OK;
}

uint8_t* copyNodeData(const ProllyNode* node) {
  // A sparse node holds fewer bytes than declared, so copying the declared length would read past
  // its end. Null therefore means either sparse or out of memory.
  if (nodeIsSparse(node)) return nullptr;
  auto* copy = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(node->declaredLength) + kNodeReadSlack));
  if (copy) std::memcpy(copy, node->data, node->declaredLength);
  return copy;
}

// Takes over data on every path, including failures; the caller must not use or free it
// afterwards.
int writeOwnedNode(ChunkStore* store, ProllyCache* cache, uint8_t* data, int32_t length, ProllyHash* hash) {
  if (length < 0) {
    sqlite3_free(data);
    return SQLITE_TOOBIG;
  }
  prollyHashCompute(data, static_cast<uint64_t>(length), hash);
  return writeOwnedHashedNode(store, cache, data, length, *hash);
}

// The hash must already be the one for these bytes, as it is not computed here. The store comes
// first, so a node that could not be stored never enters the cache.
int writeOwnedHashedNode(ChunkStore* store, ProllyCache* cache, uint8_t* data, int32_t length, const ProllyHash& hash) {
  int rc = chunkStorePutHashed(store, hash, data, length);
  if (rc != SQLITE_OK || cache == nullptr) {
    sqlite3_free(data);
    return rc;
  }
  ProllyCacheEntry* entry = prollyCachePutOwned(cache, &hash, data, length, &rc);
  prollyCacheRelease(entry);
  return rc;
}

int finishBuilderNode(ProllyNodeBuilder* b, uint8_t** data, int32_t* length) {
  // With the tail written out, declared and stored length are equal, so callers need only one
  // length and tail stays 0.
  int rc = builderMaterializeZeroTail(b);
  int64_t tail = 0;
  return rc == SQLITE_OK ? prollyNodeBuilderFinishSparse(b, data, length, &tail) : rc;
}

int writeBuilderNode(ChunkStore* store, ProllyCache* cache, ProllyNodeBuilder* b, ProllyHash* hash) {
  uint8_t* data = nullptr;
  int32_t length = 0;
  const int rc = finishBuilderNode(b, &data, &length);
  return rc == SQLITE_OK ? writeOwnedNode(store, cache, data, length, hash) : rc;
}

namespace {

// Replays the boundary rule over a finished node's entries.
bool isCanonicalChunk(const ProllyNode* node, bool mustEndChunk) {
  if (node->count == 0) return false;
  // The running size includes the current entry, and i + 1 is the number of entries so far.
  int64_t running = 0;
  for (int i = 0; i < node->count; ++i) {
    int64_t size = nodeEntrySize(node, i);
    running += size;
    bool boundary =
        chunkBoundary(i + 1, running, size, nodeKey(node, i), nodeKeyLength(node, i), node->level);
    bool last = i == node->count - 1;
    // A boundary before the last entry means the chunker would have split here: with three entries
    // and a boundary at the second, the node is refused.
    if (boundary && !last) return false;
    // Without mustEndChunk the last entry may end the node with no boundary, as happens when a
    // level runs out of entries.
    if (last && mustEndChunk && !boundary) return false;
  }
  return true;
}

}  // namespace

int finishCanonicalNode(ProllyNodeBuilder* b, int mustEndChunk, uint8_t** data, int32_t* length) {
  int rc = finishBuilderNode(b, data, length);
  if (rc != SQLITE_OK) return rc;
  ProllyNode node;
  rc = prollyNodeParseSparse(&node, *data, *length, *length);
  // SQLITE_NOTFOUND marks a well-formed node with the wrong cut, which lets callers tell it from
  // corruption or lack of memory.
  if (rc == SQLITE_OK && !isCanonicalChunk(&node, mustEndChunk != 0)) rc = SQLITE_NOTFOUND;
  if (rc != SQLITE_OK) {
    sqlite3_free(*data);
    *data = nullptr;
  }
  return rc;
}

// The check runs before anything is stored, so a refused node leaves the store, the cache and hash
// unchanged.
int finishAndWriteBuilderNode(ChunkStore* store, ProllyCache* cache, ProllyNodeBuilder* b, int mustEndChunk,
                              ProllyHash* hash) {
  uint8_t* data = nullptr;
  int32_t length = 0;
  const int rc = finishCanonicalNode(b, mustEndChunk, &data, &length);
  return rc == SQLITE_OK ? writeOwnedNode(store, cache, data, length, hash) : rc;
}

// The count is recorded only for entries of internal nodes; for a leaf, subtreeCount is ignored.
// The builder should have the node's level, since finishing decides by its own level whether
// counts are written.
int appendNodeEntryToBuilder(ProllyNodeBuilder* b, const ProllyNode* node, int index, uint64_t subtreeCount) {
  return builderAddCore(b, nodeKey(node, index), nodeKeyLength(node, index), nodeValue(node, index),
                        nodeValLength(node, index), subtreeCount, node->level > 0);
}
