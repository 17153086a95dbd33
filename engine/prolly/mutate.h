// Flushing pending edits into a tree. Trees are immutable: a flush writes new nodes for whatever
// changed and shares every untouched node with the old tree. Paths are tried from cheapest to most
// general; each path but the last either finishes or declines with SQLITE_NOTFOUND, which is never
// returned to the caller.
//
// Canonical form: building the resulting entries with the chunker gives the same tree, except in
// one case: when an edit makes the last entry of the root node end a chunk, the chunker puts a new
// root with that single child above it, while the in-place paths keep the root level unchanged.
#pragma once

#include <cstdint>

#include "prolly/cache.h"
#include "prolly/chunk_store_services.h"
#include "prolly/chunker.h"
#include "prolly/cursor.h"
#include "prolly/mut_map.h"
#include "prolly/node.h"

// Which path produced a flush's new root.
enum class ProllyFlushPath : uint8_t {
  kNone,
  kNoEdits,
  kBuildFromEmpty,
  kSingleInsertOrReplace,
  kAppend,
  kSingleDelete,
  kDeleteInsertPair,
  kBatchReplace,
  kStreamingMerge,
};

struct ProllyMutator {
  ChunkStore* store;
  ProllyCache* cache;   // required
  ProllyHash root;      // all zeros = empty tree
  ProllyMutMap* edits;  // read in key order, never changed; its owner clears it after a flush
  uint8_t keyFlags;     // bit 0 set: integer keys
  ProllyHash newRoot;   // written only on success
  ProllyFlushPath pathTaken;
};

int prollyMutateFlush(ProllyMutator* m);

int prollyMutateInsert(ChunkStore* store, ProllyCache* cache, const ProllyHash* root, uint8_t keyFlags,
                       const uint8_t* key, int32_t keyLength, int64_t intKey, const uint8_t* value,
                       int32_t valueLength, ProllyHash* newRoot);
int prollyMutateDelete(ChunkStore* store, ProllyCache* cache, const ProllyHash* root, uint8_t keyFlags,
                       const uint8_t* key, int32_t keyLength, int64_t intKey, ProllyHash* newRoot);

// Single-edit paths: 0 with the new root set, SQLITE_NOTFOUND to decline, or an error.
int tryInsertOrReplaceSingleNoRechunk(ProllyMutator* m);
int tryDeleteSingleNoRechunk(ProllyMutator* m);
int tryAppendSingleNoRechunk(ProllyMutator* m);
int tryDeleteInsertPair(ProllyMutator* m);

// Rewrites the nodes above a rewritten leaf at leafDepth; sign(delta) is added to the rewritten
// child's subtree count. On return *childHash is the new root.
int rewriteAncestorSpine(ProllyMutator* m, ProllyCursor* cur, int leafDepth, ProllyHash* childHash,
                         int delta);

// Whether the node's last entry ends a chunk (*lastIsBoundary), and whether a new entry with that key
// and value length appended after it would (*newIsBoundary, also the result).
int nodeAppendState(const ProllyNode* node, const uint8_t* key, int32_t keyLength, int32_t valueLength,
                    int* lastIsBoundary, int* newIsBoundary);
int appendWouldSplitNode(const ProllyNode* node, const uint8_t* key, int32_t keyLength);
int parentChildSubtreeCount(ChunkStore* store, ProllyCache* cache, const ProllyNode* node, int index,
                            uint64_t* count);

// Batch replace: every edit overwrites an existing key; only leaves whose values change length go
// through the boundary proof. SQLITE_NOTFOUND declines.
int tryBatchReplace(ProllyMutator* m);
int validateReplaceBatchNode(ProllyMutator* m, const ProllyNode* node, ProllyMutMapIter* iter,
                             int isRightmost);
int replaceBatchNodeNoRechunk(ProllyMutator* m, const ProllyNode* node, ProllyMutMapIter* iter,
                              int isRightmost, ProllyHash* newHash, int* changed);

// Streaming merge: walks the old tree and the edits together through a chunker, reusing whole
// untouched subtrees whenever the chunker stands at a boundary. Never declines.
int streamingMerge(ProllyMutator* m);
int streamingMergeNode(ProllyMutator* m, const ProllyNode* node, ProllyChunker* chunker,
                       ProllyMutMapIter* iter, int isRightmost);
int mergeLeaf(const ProllyNode* leaf, ProllyChunker* chunker, ProllyMutMapIter* iter, int isRightmost);

namespace prolly {

// Seeks a tree by key bytes (integer trees through their integer search).
int cursorSeekKey(ProllyCursor* cur, uint8_t keyFlags, const uint8_t* key, int32_t keyLength, int* res);

inline void childHashOf(const ProllyNode* node, int i, ProllyHash* out) {
  std::memcpy(out->bytes, nodeValue(node, i), kProllyHashSize);
}

}  // namespace prolly
