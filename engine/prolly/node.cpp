/*
 * Turns raw chunk bytes into a ProllyNode view and finds keys inside it. The parser checks the
 * header, then the section sizes, then each entry's offsets, and fills the view with pointers into
 * the caller's bytes, so those bytes must outlive the view. The searches recheck nothing: they
 * rely on a view that parsed successfully and on its writer having added the keys in ascending
 * order.
 */
#include "prolly/node.h"

#include <cstring>

#include "prolly/byte_order.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

// Steps 1-3 of the validation: the fixed header.
bool headerIsValid(const uint8_t* data, int32_t declaredLength, int32_t storedLength) {
  // Both lengths must cover the fixed header before a single byte of data is read.
  if (storedLength > declaredLength || declaredLength < kNodeHeaderSize || storedLength < kNodeHeaderSize)
    return false;
  if (std::memcmp(data, kNodeMagic, kNodeMagicSize) != 0) return false;
  if (decodeFixed16(data + kNodeCountOffset) > kNodeMaxEntries) return false;
  uint8_t flags = data[kNodeFlagsOffset];
  uint8_t kind = flags & kKeyKindMask;
  if (kind != kKeyKindInt && kind != kKeyKindBlob) return false;
  if ((flags & kFlagSubtreeCounts) && data[kNodeLevelOffset] == 0) return false;
  return true;
}

// Reads through the accessors, so the view's count, level, flags and offset pointers must be set
// first. Once each offset pair is non-decreasing and within the totals, no key or value length can
// come out negative.
bool entriesAreValid(const ProllyNode* node, uint32_t keyTotal, uint32_t valTotal) {
  bool intKeys = (node->flags & kKeyKindMask) == kKeyKindInt;
  for (int i = 0; i < node->count; ++i) {
    uint32_t k0 = nodeKeyOffset(node, i), k1 = nodeKeyOffset(node, i + 1);
    uint32_t v0 = nodeValOffset(node, i), v1 = nodeValOffset(node, i + 1);
    if (k1 > keyTotal || v1 > valTotal || k1 < k0 || v1 < v0) return false;
    if (intKeys && k1 - k0 != kIntKeySize) return false;
    if (node->level > 0 && v1 - v0 != kChildHashSize) return false;
  }
  return true;
}

}  // namespace

int prollyNodeParseSparse(ProllyNode* node, const uint8_t* data, int32_t declaredLength,
                          int32_t storedLength) {
  std::memset(node, 0, sizeof *node);
  if (data == nullptr || !headerIsValid(data, declaredLength, storedLength)) return SQLITE_CORRUPT;
  uint8_t level = data[kNodeLevelOffset];
  uint16_t n = decodeFixed16(data + kNodeCountOffset);
  uint8_t flags = data[kNodeFlagsOffset];
  if (n == 0) {
    // Only a leaf may be empty. Its offset pointers stay null, so accessors that take an index
    // must not be used on it.
    if (level > 0) return SQLITE_CORRUPT;
    node->data = data;
    node->declaredLength = uint32_t(declaredLength);
    node->storedLength = uint32_t(storedLength);
    node->flags = flags;
    node->keyBytes = node->valBytes = data + kNodeHeaderSize;
    return SQLITE_OK;
  }
  int64_t offsetsEnd = kNodeOffsetsBase + 8 * int64_t(n);
  if (storedLength < offsetsEnd) return SQLITE_CORRUPT;
  const uint8_t* keyOffsets = data + kNodeHeaderSize;
  const uint8_t* valOffsets = keyOffsets + 4 * (n + 1);
  uint32_t keyTotal = decodeFixed32(keyOffsets + 4 * n);
  uint32_t valTotal = decodeFixed32(valOffsets + 4 * n);
  if (keyTotal > uint32_t(declaredLength) || valTotal > uint32_t(declaredLength)) return SQLITE_CORRUPT;
  bool hasCounts = (flags & kFlagSubtreeCounts) != 0;
  // The sum is 64-bit so that large totals cannot wrap. A leaf with n = 2, 16 key bytes and 10
  // value bytes needs 32 + 16 + 10 = 58 bytes; any other declared length is rejected.
  int64_t expected = offsetsEnd + keyTotal + valTotal + (hasCounts ? 8 * int64_t(n) : 0);
  if (expected != declaredLength) return SQLITE_CORRUPT;
  // Only value bytes of a leaf may be left out of the stored part; keys, child hashes and subtree
  // counts must be there in full.
  if (storedLength < declaredLength && (hasCounts || level > 0 || storedLength < offsetsEnd + keyTotal))
    return SQLITE_CORRUPT;
  if (decodeFixed32(keyOffsets) != 0 || decodeFixed32(valOffsets) != 0) return SQLITE_CORRUPT;

  node->data = data;
  node->declaredLength = uint32_t(declaredLength);
  node->storedLength = uint32_t(storedLength);
  node->level = level;
  node->count = n;
  node->flags = flags;
  node->keyOffsets = keyOffsets;
  node->valOffsets = valOffsets;
  node->keyBytes = data + offsetsEnd;
  node->valBytes = node->keyBytes + keyTotal;
  if (!entriesAreValid(node, keyTotal, valTotal)) {
    // The entry check needed a filled view, so a failure clears it again and leaves no pointers
    // into a rejected chunk.
    std::memset(node, 0, sizeof *node);
    return SQLITE_CORRUPT;
  }
  if (hasCounts) node->subtreeCounts = node->valBytes + valTotal;
  return SQLITE_OK;
}

int prollyNodeSearchInt(const ProllyNode* node, int64_t key, int* cmp) {
  int n = node->count;
  if (n == 0) {
    *cmp = -1;
    return 0;
  }
  // With the sign bit inverted, unsigned order equals signed order: -1 becomes 0x7fff...ff, just
  // below 0 at 0x8000...00.
  uint64_t flipped = uint64_t(key) ^ kSignBit;
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (decodeBigEndian64(node->keyBytes + kIntKeySize * mid) >= flipped)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (lo == n) {
    *cmp = 1;
    return n - 1;
  }
  *cmp = decodeBigEndian64(node->keyBytes + kIntKeySize * lo) == flipped ? 0 : -1;
  return lo;
}

namespace {

// Sign of (search key - entry key); an 8-byte big-endian prefix settles most comparisons.
int compareSearchKey(const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
  int32_t n = na < nb ? na : nb;
  if (n >= 8) {
    uint64_t pa = decodeBigEndian64(a), pb = decodeBigEndian64(b);
    if (pa != pb) return pa < pb ? -1 : 1;
    int c = std::memcmp(a + 8, b + 8, size_t(n - 8));
    if (c != 0) return c;
  } else if (n > 0) {
    int c = std::memcmp(a, b, size_t(n));
    if (c != 0) return c;
  }
  // The shorter key is a prefix of the longer one here and sorts first: "ab" against "abc" gives 2
  // - 3 = -1.
  return na - nb;
}

}  // namespace

int prollyNodeSearchBlob(const ProllyNode* node, const uint8_t* key, int32_t keyLength, int* cmp) {
  int n = node->count;
  if (n == 0) {
    *cmp = -1;
    return 0;
  }
  int lo = 0, hi = n - 1;
  // On a miss, lo ends at the first greater key. With keys b, d, f, a search for e probes d and f
  // and ends at lo = 2 with cmp = -1; a search for g ends at lo = 3, reported as index 2 with cmp
  // = 1.
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = compareSearchKey(key, keyLength, nodeKey(node, mid), nodeKeyLength(node, mid));
    if (c == 0) {
      *cmp = 0;
      return mid;
    }
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  *cmp = lo < n ? -1 : 1;
  return lo < n ? lo : n - 1;
}
