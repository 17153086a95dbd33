// Loading nodes through the cache or the chunk store, and writing finished nodes back.
#pragma once

#include <cstdint>

#include "chunkstore/read_ahead/chunk_read_ahead.h"
#include "prolly/cache.h"
#include "prolly/chunk_store_services.h"
#include "prolly/node.h"
#include "prolly/node_builder.h"

// The cached node for the hash with one reference taken; a miss reads the full chunk.
int prollyLoadNode(ChunkStore* store, ProllyCache* cache, const ProllyHash* hash, ProllyCacheEntry** entry);

// When the child at index `from` of an internal node is not cached, reads it and the children after
// it (up to `most`, at most kReadAheadChildren, those not cached) together and caches them: what a
// forward scan visits next. Failures are left to each child's own load. With `passing` the children
// read are marked passing (prollyCacheReleasePassing).
void prollyReadAheadChildren(ChunkStore* store, ProllyCache* cache, const ProllyNode* node, int from, int32_t most,
                             bool passing);

// Whether the child at the index of an internal node is cached.
bool prollyChildCached(ProllyCache* cache, const ProllyNode* node, int index);

// The hashes of the children from index `from` on that are not cached, at most `most` of them.
int32_t prollyUncachedChildren(ProllyCache* cache, const ProllyNode* node, int from, int32_t most,
                               ProllyHash* wanted);

// Reads the chunks (at most kMaxReadAheadChunks) together, checked by one batched hash, and caches
// those whose hash matched.
void prollyReadAheadChunks(ChunkStore* store, ProllyCache* cache, const ProllyHash* wanted, int32_t count,
                           bool passing);

// Caches chunks read ahead whose hashes were checked, taking their buffers.
void prollyCacheReadAhead(ProllyCache* cache, ChunkReadAhead* read, int32_t count, bool passing);

// Reads and parses a chunk without the cache; on success the caller owns *data (the view points
// into it).
int prollyFetchNode(ChunkStore* store, const ProllyHash* hash, ProllyNode* node, uint8_t** data);

// As prollyFetchNode, through the cache: a cached node is copied rather than read and checked
// again, and a node read is left cached. Without a cache it is prollyFetchNode.
int prollyFetchNodeCached(ChunkStore* store, ProllyCache* cache, const ProllyHash* hash, ProllyNode* node,
                          uint8_t** data);

// A private copy of a fully stored node's bytes, or null (sparse node, or a failed allocation,
// which is no error: the caller takes its slower path).
uint8_t* copyNodeData(const ProllyNode* node);

// Stores a finished node and consumes the buffer; with a cache the node stays cached, unpinned.
int writeOwnedNode(ChunkStore* store, ProllyCache* cache, uint8_t* data, int32_t length, ProllyHash* hash);

// As writeOwnedNode, for a node whose hash is already known.
int writeOwnedHashedNode(ChunkStore* store, ProllyCache* cache, uint8_t* data, int32_t length, const ProllyHash& hash);

// Writes out a pending zero tail and finishes the builder into a new buffer of the whole node.
int finishBuilderNode(ProllyNodeBuilder* b, uint8_t** data, int32_t* length);

// As finishBuilderNode, but first proves that the chunker would have produced this node: no
// boundary before the last entry, and one at the last entry when mustEndChunk is set.
// SQLITE_NOTFOUND (no buffer) when it would not.
int finishCanonicalNode(ProllyNodeBuilder* b, int mustEndChunk, uint8_t** data, int32_t* length);

// finishBuilderNode, then writeOwnedNode.
int writeBuilderNode(ChunkStore* store, ProllyCache* cache, ProllyNodeBuilder* b, ProllyHash* hash);

// finishCanonicalNode, then writeOwnedNode: SQLITE_NOTFOUND stores nothing.
int finishAndWriteBuilderNode(ChunkStore* store, ProllyCache* cache, ProllyNodeBuilder* b, int mustEndChunk,
                              ProllyHash* hash);

// Copies entry `index` of a parsed node into the builder, with the subtree count on internal levels.
int appendNodeEntryToBuilder(ProllyNodeBuilder* b, const ProllyNode* node, int index, uint64_t subtreeCount);

namespace prolly {

// About 128 KiB of leaves of the usual size: two or three file reads instead of 64.
constexpr int kReadAheadChildren = 32;

// Size of entry i by the chunker's accounting, as rebuilt from a node's offsets.
inline int64_t nodeEntrySize(const ProllyNode* node, int i) {
  return int64_t(nodeKeyLength(node, i)) + nodeValLength(node, i) + 8 + (node->level > 0 ? 8 : 0);
}

// Starts a builder for a node at the level with the tree's key kind.
inline void builderStart(ProllyNodeBuilder* b, uint8_t level, uint8_t keyFlags) {
  *b = ProllyNodeBuilder{};
  b->level = level;
  b->flags = keyFlags;
}

}  // namespace prolly
