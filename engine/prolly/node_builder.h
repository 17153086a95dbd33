// The growable builder with which every writer assembles one node (layout: node.h). A zero-filled
// builder is a valid empty builder; its creator sets level and flags. Buffers come from the SQLite
// allocator and belong to the builder until prollyNodeBuilderFree.
#pragma once

#include <cstdint>

struct ProllyNodeBuilder {
  uint8_t level;
  uint8_t flags;  // key kind; the subtree-count bit is recomputed when the node is finished
  int32_t count;
  int32_t keyBytesUsed;
  int32_t valBytesUsed;    // includes a pending zero tail
  int32_t offsetCapacity;  // in entries, shared by both offset arrays
  uint32_t* keyOffsets;
  uint32_t* valOffsets;
  uint8_t* keyBuf;
  int32_t keyCapacity;
  uint8_t* valBuf;
  int32_t valCapacity;
  // Trailing zero bytes of the last value: counted in valBytesUsed, not yet in valBuf.
  int64_t pendingZeroTail;
  uint64_t* subtreeCounts;
  int32_t subtreeCapacity;
};

// Appends one entry; with hasCount the subtree count is recorded too (internal nodes).
// SQLITE_FULL past 4096 entries, SQLITE_NOMEM for impossible sizes or failed allocations.
int builderAddCore(ProllyNodeBuilder* b, const uint8_t* key, int32_t keyLength, const uint8_t* value,
                   int32_t valueLength, uint64_t subtreeCount, int hasCount);

// Appends a leaf entry whose value is the bytes followed by zeroTail zeros; the zeros stay
// unwritten while the entry is the node's last.
int prollyNodeBuilderAddZeroTail(ProllyNodeBuilder* b, const uint8_t* key, int32_t keyLength,
                                 const uint8_t* value, int32_t valueLength, int64_t zeroTail);

// Writes a pending zero tail into the value buffer.
int builderMaterializeZeroTail(ProllyNodeBuilder* b);

int builderGrowOffsets(ProllyNodeBuilder* b);
int builderGrowValBuf(ProllyNodeBuilder* b, int64_t extraBytes);
int builderGrowSubtreeCounts(ProllyNodeBuilder* b);

// Serialises the builder into a new buffer of exactly the stored length (declared length minus the
// pending zero tail), owned by the caller. The builder is left unchanged.
int prollyNodeBuilderFinishSparse(const ProllyNodeBuilder* b, uint8_t** data, int32_t* declaredLength,
                                  int64_t* zeroTail);

// Empties the builder for the next node, keeping its buffers.
void prollyNodeBuilderReset(ProllyNodeBuilder* b);

void prollyNodeBuilderFree(ProllyNodeBuilder* b);
