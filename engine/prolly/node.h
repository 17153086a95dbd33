// Prolly node chunks: the byte layout, the validating parser and the searches inside one node.
//
// A node is a leaf (level 0: the map's keys and values) or an internal node (level >= 1: for each
// child, the greatest key of its subtree and its 20-byte ProllyHash). The empty tree has no node:
// its root is the all-zero hash. All integers are little-endian; n entries, K key bytes, V value
// bytes:
//
//   offset          width       field
//   0               4           magic "VKNP"
//   4               1           level
//   5               2           n (at most 4096)
//   7               1           flags: bits 0-1 key kind (1 integer, 2 blob), bit 2 subtree counts
//                               present (internal nodes only); bits 3-7 are ignored by readers
//   8               4(n+1)      key offsets, keyOff[0] = 0, non-decreasing, keyOff[n] = K
//   12+4n           4(n+1)      value offsets, valOff[0] = 0, non-decreasing, valOff[n] = V
//   16+8n           K           key bytes
//   16+8n+K         V           value bytes
//   16+8n+K+V       8n          subtree counts (u64), only with flag bit 2
//
// Integer keys are 8 bytes: the signed key with its sign bit inverted, big-endian. Blob keys order
// by memcmp, a prefix first. Entries are in strictly ascending key order.
//
// A leaf without subtree counts may be stored short: its trailing zero bytes (the end of the last
// value) are not stored; the chunk address still covers the full declared content. Sparse readers
// clamp value pointers to the stored end and treat the missing bytes as zeros.
#pragma once

#include <cstdint>

#include "encoding/little_endian.h"

namespace prolly {

constexpr uint8_t kNodeMagic[4] = {'V', 'K', 'N', 'P'};
constexpr int kNodeMagicSize = 4;
constexpr int kNodeLevelOffset = 4;
constexpr int kNodeCountOffset = 5;
constexpr int kNodeFlagsOffset = 7;
constexpr int kNodeHeaderSize = 8;
constexpr int kNodeOffsetsBase = 16;  // header + the two extra offsets of the n + 1 entries
constexpr int kNodeMaxEntries = 4096;
constexpr int kNodeMaxLevels = 20;
constexpr uint8_t kKeyKindMask = 0x03;
constexpr uint8_t kKeyKindInt = 1;
constexpr uint8_t kKeyKindBlob = 2;
constexpr uint8_t kFlagSubtreeCounts = 0x04;
constexpr int kChildHashSize = 20;
constexpr int kSubtreeCountSize = 8;
// Zero bytes the node cache keeps after every node buffer, so readers may load a full 8-byte word
// at the end of a node. Buffers made to be cached leave room for them, which spares the cache a
// reallocation that would copy the node.
constexpr int kNodeReadSlack = 8;

}  // namespace prolly

// A read-only view of one parsed node; it points into the chunk bytes and owns nothing.
struct ProllyNode {
  const uint8_t* data;
  uint32_t declaredLength;
  uint32_t storedLength;  // equal to declaredLength unless the leaf is sparse
  uint8_t level;
  uint16_t count;
  uint8_t flags;
  const uint8_t* keyOffsets;  // n + 1 u32, null when n = 0
  const uint8_t* valOffsets;  // n + 1 u32, null when n = 0
  const uint8_t* keyBytes;
  const uint8_t* valBytes;
  const uint8_t* subtreeCounts;  // n u64, or null
};

// Validates and parses a chunk; SQLITE_CORRUPT for anything malformed. A fully stored chunk
// passes its length twice.
int prollyNodeParseSparse(ProllyNode* node, const uint8_t* data, int32_t declaredLength,
                          int32_t storedLength);

// The first entry whose key is >= the search key; cmp = 0 on an equal key, -1 when that entry is
// greater. When every key is smaller: the last index with cmp = +1. Empty node: 0 with cmp = -1.
int prollyNodeSearchInt(const ProllyNode* node, int64_t key, int* cmp);
int prollyNodeSearchBlob(const ProllyNode* node, const uint8_t* key, int32_t keyLength, int* cmp);

namespace prolly {

// Inline: every search probe and cursor step reads these.
inline uint32_t nodeKeyOffset(const ProllyNode* node, int i) { return decodeFixed32(node->keyOffsets + 4 * i); }
inline uint32_t nodeValOffset(const ProllyNode* node, int i) { return decodeFixed32(node->valOffsets + 4 * i); }

inline const uint8_t* nodeKey(const ProllyNode* node, int i) {
  return node->keyBytes + nodeKeyOffset(node, i);
}
inline int32_t nodeKeyLength(const ProllyNode* node, int i) {
  return int32_t(nodeKeyOffset(node, i + 1) - nodeKeyOffset(node, i));
}
inline int32_t nodeValLength(const ProllyNode* node, int i) {
  return int32_t(nodeValOffset(node, i + 1) - nodeValOffset(node, i));
}
// The value's start clamped to the end of the stored bytes (a sparse leaf's zeros are not there).
inline const uint8_t* nodeValue(const ProllyNode* node, int i) {
  uint64_t start = uint64_t(node->valBytes - node->data) + nodeValOffset(node, i);
  return node->data + (start < node->storedLength ? start : node->storedLength);
}
inline bool nodeHasSubtreeCounts(const ProllyNode* node) { return node->subtreeCounts != nullptr; }
inline uint64_t nodeSubtreeCount(const ProllyNode* node, int i) {
  return decodeFixed64(node->subtreeCounts + kSubtreeCountSize * i);
}
inline bool nodeIsSparse(const ProllyNode* node) { return node->storedLength < node->declaredLength; }

}  // namespace prolly
