/*
 * Collects entries in growable arrays and serialises them into one node chunk. An add first makes
 * room, then copies the key and value and records their end offsets; the count goes up last, so a
 * failed add leaves the entries as they were. Zeros that end the last value are only counted, and
 * are written out when another entry follows or when a caller asks for the full form. Finishing
 * lays the arrays out in the node format without changing the builder, which can then be reset for
 * the next node or freed.
 */
#include "prolly/node_builder.h"

#include <cstring>

#include "prolly/byte_order.h"
#include "prolly/node.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

constexpr int64_t kMaxBytes = 0x7fffffff;
constexpr int32_t kFirstOffsetCapacity = 64;
// Times 4 bytes per offset this is 0x7ffffffc, so an offset array stays below 2 GiB. The count
// capacity below keeps to the same limit with 8 bytes per count.
constexpr int32_t kMaxOffsetCapacity = 0x1fffffff;
constexpr int32_t kFirstBufferCapacity = 1024;
constexpr int64_t kExactGrowthThreshold = 0x100000;  // values of 1 MiB and more are sized exactly
constexpr int32_t kFirstCountCapacity = 64;
constexpr int32_t kMaxCountCapacity = 0xfffffff;

// Grows a byte buffer to hold `needed` bytes: 1024 first, then doubling (or exactly `needed` when
// exact is asked for large values).
int growBytes(uint8_t** buf, int32_t* capacity, int64_t needed, bool exact) {
  if (needed > kMaxBytes) return SQLITE_NOMEM;
  if (needed <= *capacity) return SQLITE_OK;
  int64_t cap;
  if (exact) {
    cap = needed;
  } else {
    // Doubling starts from the current capacity, which need not be a power of two after an exact
    // growth. For example, a capacity of 1024 with 5000 bytes needed goes to 2048, 4096 and then
    // 8192.
    cap = *capacity > 0 ? *capacity : kFirstBufferCapacity;
    while (cap < needed) cap *= 2;
    // The next doubling would pass the int32 range, so the capacity jumps to the maximum; needed
    // was checked against that maximum above.
    if (cap > 0x3fffffff) cap = kMaxBytes;
  }
  auto* grown = static_cast<uint8_t*>(sqlite3_realloc64(*buf, uint64_t(cap)));
  // A failed realloc leaves the old buffer intact, and the builder still points to it with its old
  // capacity.
  if (grown == nullptr) return SQLITE_NOMEM;
  *buf = grown;
  *capacity = int32_t(cap);
  return SQLITE_OK;
}

// The number of value bytes really in valBuf. It differs from valBytesUsed only while a zero tail
// is pending.
int32_t presentValueBytes(const ProllyNodeBuilder* b) {
  return int32_t(b->valBytesUsed - b->pendingZeroTail);
}

int growKeyBuf(ProllyNodeBuilder* b, int32_t keyLength) {
  if (keyLength < 0 || int64_t(b->keyBytesUsed) + keyLength > kMaxBytes) return SQLITE_NOMEM;
  return growBytes(&b->keyBuf, &b->keyCapacity, int64_t(b->keyBytesUsed) + keyLength, false);
}

// Expects room for the entry and no pending zero tail, because it copies to valBuf + valBytesUsed.
// Each entry writes only its end offset, which is also the start of the next one.
void appendEntry(ProllyNodeBuilder* b, const uint8_t* key, int32_t keyLength, const uint8_t* value,
                 int32_t valueLength) {
  // The first entry also sets the leading zero offsets, so a reset need not touch the arrays.
  if (b->count == 0) b->keyOffsets[0] = b->valOffsets[0] = 0;
  if (keyLength > 0) std::memcpy(b->keyBuf + b->keyBytesUsed, key, size_t(keyLength));
  b->keyBytesUsed += keyLength;
  b->keyOffsets[b->count + 1] = uint32_t(b->keyBytesUsed);
  if (valueLength > 0) std::memcpy(b->valBuf + b->valBytesUsed, value, size_t(valueLength));
  b->valBytesUsed += valueLength;
  b->valOffsets[b->count + 1] = uint32_t(b->valBytesUsed);
}

}  // namespace

int builderGrowOffsets(ProllyNodeBuilder* b) {
  if (b->count > 0x1ffffffd) return SQLITE_NOMEM;
  // The new entry makes count + 1 entries, and those need count + 2 offsets. With 63 entries held,
  // 65 slots are needed and the capacity goes from 64 to 128.
  int64_t needed = int64_t(b->count) + 2;
  if (needed <= b->offsetCapacity) return SQLITE_OK;
  int64_t cap = b->offsetCapacity > 0 ? b->offsetCapacity : kFirstOffsetCapacity;
  while (cap < needed) cap *= 2;
  if (cap > kMaxOffsetCapacity) cap = kMaxOffsetCapacity;
  auto* keys = static_cast<uint32_t*>(sqlite3_realloc64(b->keyOffsets, uint64_t(cap) * 4));
  if (keys == nullptr) return SQLITE_NOMEM;
  b->keyOffsets = keys;
  auto* vals = static_cast<uint32_t*>(sqlite3_realloc64(b->valOffsets, uint64_t(cap) * 4));
  if (vals == nullptr) return SQLITE_NOMEM;
  b->valOffsets = vals;
  // The shared capacity is raised only after both arrays have grown. If the second realloc fails,
  // the first array is merely larger than recorded.
  b->offsetCapacity = int32_t(cap);
  return SQLITE_OK;
}

int builderGrowValBuf(ProllyNodeBuilder* b, int64_t extraBytes) {
  if (extraBytes < 0) return SQLITE_NOMEM;
  // Growth counts from the bytes present, not from valBytesUsed, so a pending tail takes no space
  // unless extraBytes includes it. With 10 bytes present, a 2 MiB value gets exactly 2097162
  // bytes, where doubling from 1024 would give 4194304.
  return growBytes(&b->valBuf, &b->valCapacity, int64_t(presentValueBytes(b)) + extraBytes,
                   extraBytes >= kExactGrowthThreshold);
}

int builderGrowSubtreeCounts(ProllyNodeBuilder* b) {
  if (b->count < b->subtreeCapacity) return SQLITE_OK;
  int64_t cap = b->subtreeCapacity > 0 ? b->subtreeCapacity : kFirstCountCapacity;
  while (cap <= b->count) cap *= 2;
  if (cap > kMaxCountCapacity) cap = kMaxCountCapacity;
  if (cap <= b->count) return SQLITE_NOMEM;
  auto* counts = static_cast<uint64_t*>(sqlite3_realloc64(b->subtreeCounts, uint64_t(cap) * 8));
  if (counts == nullptr) return SQLITE_NOMEM;
  b->subtreeCounts = counts;
  b->subtreeCapacity = int32_t(cap);
  return SQLITE_OK;
}

int builderMaterializeZeroTail(ProllyNodeBuilder* b) {
  int64_t pending = b->pendingZeroTail;
  if (pending <= 0) return SQLITE_OK;
  int rc = builderGrowValBuf(b, pending);
  if (rc != SQLITE_OK) return rc;
  std::memset(b->valBuf + presentValueBytes(b), 0, size_t(pending));
  // valBytesUsed and the offsets already include these zeros, so clearing the pending count is all
  // that remains.
  b->pendingZeroTail = 0;
  return SQLITE_OK;
}

namespace {

// Grows what one more entry needs, checking its sizes.
int builderMakeRoom(ProllyNodeBuilder* b, int32_t keyLength, int32_t valueLength, int hasCount) {
  // The zeros of the previous value must be in the buffer before another value can follow them.
  int rc = builderMaterializeZeroTail(b);
  if (rc == SQLITE_OK) rc = builderGrowOffsets(b);
  if (rc == SQLITE_OK) rc = growKeyBuf(b, keyLength);
  if (rc != SQLITE_OK) return rc;
  if (valueLength < 0 || int64_t(b->valBytesUsed) + valueLength > kMaxBytes) return SQLITE_NOMEM;
  rc = builderGrowValBuf(b, valueLength);
  if (rc == SQLITE_OK && hasCount) rc = builderGrowSubtreeCounts(b);
  return rc;
}

// Whether the builder holds room for one more entry as it is: true for most entries of a node, so
// they skip the growth calls.
bool builderHasRoom(const ProllyNodeBuilder* b, int32_t keyLength, int32_t valueLength, int hasCount) {
  return b->pendingZeroTail == 0 && keyLength >= 0 && valueLength >= 0 && b->count + 2 <= b->offsetCapacity &&
         int64_t(b->keyBytesUsed) + keyLength <= b->keyCapacity &&
         int64_t(b->valBytesUsed) + valueLength <= b->valCapacity && (!hasCount || b->count < b->subtreeCapacity);
}

}  // namespace

int builderAddCore(ProllyNodeBuilder* b, const uint8_t* key, int32_t keyLength, const uint8_t* value,
                   int32_t valueLength, uint64_t subtreeCount, int hasCount) {
  // The entry limit is tested before any growth, so a full builder is left untouched and the
  // caller can finish it.
  if (b->count >= kNodeMaxEntries) return SQLITE_FULL;
  if (!builderHasRoom(b, keyLength, valueLength, hasCount)) {
    const int rc = builderMakeRoom(b, keyLength, valueLength, hasCount);
    if (rc != SQLITE_OK) return rc;
  }
  appendEntry(b, key, keyLength, value, valueLength);
  // Written at the new entry's index, hence before count is raised.
  if (hasCount) b->subtreeCounts[b->count] = subtreeCount;
  b->count++;
  return SQLITE_OK;
}

int prollyNodeBuilderAddZeroTail(ProllyNodeBuilder* b, const uint8_t* key, int32_t keyLength,
                                 const uint8_t* value, int32_t valueLength, int64_t zeroTail) {
  if (zeroTail < 1) return builderAddCore(b, key, keyLength, value, valueLength, 0, 0);
  if (b->count >= kNodeMaxEntries) return SQLITE_FULL;
  // This bound also makes the int32 cast of zeroTail below lossless.
  if (valueLength < 0 || int64_t(b->valBytesUsed) + zeroTail + valueLength > kMaxBytes) return SQLITE_NOMEM;
  int rc = builderMaterializeZeroTail(b);
  if (rc == SQLITE_OK) rc = builderGrowOffsets(b);
  if (rc == SQLITE_OK) rc = growKeyBuf(b, keyLength);
  // Only the explicit bytes need buffer space. A 3-byte value with 1000 zeros in an empty builder
  // stores 3 bytes, while valBytesUsed and the end offset become 1003.
  if (rc == SQLITE_OK) rc = builderGrowValBuf(b, valueLength);
  if (rc != SQLITE_OK) return rc;
  appendEntry(b, key, keyLength, value, valueLength);
  b->valBytesUsed += int32_t(zeroTail);
  // Replaces the end offset set by appendEntry, which knew only the explicit bytes.
  b->valOffsets[b->count + 1] = uint32_t(b->valBytesUsed);
  b->pendingZeroTail = zeroTail;
  b->count++;
  return SQLITE_OK;
}

int prollyNodeBuilderFinishSparse(const ProllyNodeBuilder* b, uint8_t** data, int32_t* declaredLength,
                                  int64_t* zeroTail) {
  *data = nullptr;
  uint8_t flags = b->flags & uint8_t(~kFlagSubtreeCounts);
  // The counts buffer survives a reset, so its presence alone is not enough: level and count must
  // also call for the section.
  bool withCounts = b->level > 0 && b->subtreeCounts != nullptr && b->count > 0;
  if (withCounts) flags |= kFlagSubtreeCounts;
  int64_t n = b->count;
  int64_t declared =
      kNodeOffsetsBase + 8 * n + b->keyBytesUsed + b->valBytesUsed + (withCounts ? kSubtreeCountSize * n : 0);
  int64_t stored = declared - b->pendingZeroTail;
  if (stored < 1 || declared > kMaxBytes) return SQLITE_NOMEM;
  // The spare bytes past the stored length are allocated but not set here.
  auto* out = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(stored) + kNodeReadSlack));
  if (out == nullptr) return SQLITE_NOMEM;
  std::memcpy(out, kNodeMagic, kNodeMagicSize);
  out[kNodeLevelOffset] = b->level;
  encodeFixed16(out + kNodeCountOffset, uint16_t(b->count));
  out[kNodeFlagsOffset] = flags;
  uint8_t* p = out + kNodeHeaderSize;
  // An empty builder may have no offset arrays, so its two single offsets are written as literal
  // zeros, giving a 16-byte node.
  for (int i = 0; i <= b->count; ++i, p += 4) encodeFixed32(p, b->count ? b->keyOffsets[i] : 0);
  for (int i = 0; i <= b->count; ++i, p += 4) encodeFixed32(p, b->count ? b->valOffsets[i] : 0);
  if (b->keyBytesUsed > 0) std::memcpy(p, b->keyBuf, size_t(b->keyBytesUsed));
  p += b->keyBytesUsed;
  int32_t present = presentValueBytes(b);
  if (present > 0) std::memcpy(p, b->valBuf, size_t(present));
  p += present;
  if (withCounts)
    for (int i = 0; i < b->count; ++i, p += kSubtreeCountSize) encodeFixed64(p, b->subtreeCounts[i]);
  *data = out;
  *declaredLength = int32_t(declared);
  *zeroTail = b->pendingZeroTail;
  return SQLITE_OK;
}

// Level and flags stay as they are, so the next node is built with the same ones.
void prollyNodeBuilderReset(ProllyNodeBuilder* b) {
  b->count = 0;
  b->keyBytesUsed = 0;
  b->valBytesUsed = 0;
  b->pendingZeroTail = 0;
}

void prollyNodeBuilderFree(ProllyNodeBuilder* b) {
  sqlite3_free(b->keyOffsets);
  sqlite3_free(b->valOffsets);
  sqlite3_free(b->keyBuf);
  sqlite3_free(b->valBuf);
  sqlite3_free(b->subtreeCounts);
  // Leaves a valid empty builder, but level and flags are zero too and must be set again before
  // reuse.
  std::memset(b, 0, sizeof *b);
}
