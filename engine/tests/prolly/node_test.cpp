// Node chunks: the validation table (every refusal is SQLITE_CORRUPT and reads nothing outside the
// given bytes), the searches, and the builder's zero tails, counts and limits.
#include "prolly/node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "node_bytes.h"
#include "prolly/byte_order.h"
#include "prolly/node_builder.h"
#include "sqlite3.h"

using namespace prolly;
using namespace prolly_test;

namespace {

// Parses a heap copy of exactly the stored bytes, so the sanitizers see any read past them.
int parse(const Bytes& bytes, int32_t declared, int32_t stored, ProllyNode* node = nullptr) {
  // The buffer has at least one byte, so a stored length of zero still yields a pointer to hand
  // over. The stored length must not exceed the size of the given bytes, or the memcpy overruns
  // them; the declared length is only passed on and may be any number.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[stored > 0 ? size_t(stored) : 1]);
  if (stored > 0) std::memcpy(copy.get(), bytes.data(), size_t(stored));
  ProllyNode local;
  int rc = prollyNodeParseSparse(node ? node : &local, copy.get(), declared, stored);
  if (node) *node = ProllyNode{};  // the view pointed into the copy
  return rc;
}

// Declared and stored lengths are equal here, so an edited copy that changes size, by push_back or
// pop_back, changes both together.
int parseWhole(const Bytes& bytes) { return parse(bytes, int32_t(bytes.size()), int32_t(bytes.size())); }

Bytes hash20(uint8_t fill) { return Bytes(20, fill); }

// The base chunk for most refusal cases, 43 bytes long: an 8-byte header with the level at 4 and
// the flags at 7, three key offsets at 8, 12 and 16, three value offsets at 20, 24 and 28, then 3
// key bytes from 32 and 8 value bytes from 35. The last offset of each array is that section's
// total. The final value is all zeros, so its 5 bytes can be left unstored.
Bytes leafAB() {
  return rawNode(0, kKeyKindBlob, {bytesOf("a"), bytesOf("bb")}, {bytesOf("xyz"), Bytes(5, 0)});
}

// Overwrites one little-endian offset in place without changing the size, so a case can corrupt a
// single offset and leave the other bytes alone.
void setLE32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The name is printed when the expectation fails, since the return code alone would not tell which
// case broke.
struct RefusalCase {
  const char* name;
  std::function<int()> run;
};

TEST(NodeParse, EveryRefusalIsCorrupt) {
  const Bytes leaf = leafAB();
  const int32_t len = int32_t(leaf.size());
  const RefusalCase cases[] = {
      {"stored longer than declared", [&] { return parse(leaf, len - 1, len); }},
      {"declared below 8", [&] { return parse(leaf, 7, 7); }},
      {"stored below 8", [&] { return parse(leaf, len, 7); }},
      {"bad magic",
       [&] {
         Bytes b = leaf;
         b[0] = 'X';
         return parseWhole(b);
       }},
      {"count 4097",
       [&] {
         // Empty keys and values keep the chunk consistent in every other way, so only the entry
         // limit can refuse it; the same shape with 4096 entries is accepted in the next test.
         std::vector<Bytes> keys(4097, Bytes{}), values(4097, Bytes{});
         return parseWhole(rawNode(0, kKeyKindBlob, keys, values));
       }},
      {"key kind 0",
       [&] {
         Bytes b = leaf;
         b[7] = 0;
         return parseWhole(b);
       }},
      {"key kind 3",
       [&] {
         Bytes b = leaf;
         b[7] = 3;
         return parseWhole(b);
       }},
      {"counts on a leaf",
       [&] {
         Bytes b = leaf;
         b[7] |= kFlagSubtreeCounts;
         return parseWhole(b);
       }},
      {"empty internal node", [&] { return parseWhole(rawNode(1, kKeyKindBlob, {}, {})); }},
      {"offsets cut off", [&] { return parse(leaf, len, 16 + 8 * 2 - 1); }},
      {"key total past the end",
       [&] {
         Bytes b = leaf;
         // This is keyOff[2], the key total. It holds the largest int32_t, so adding even the 32
         // bytes before the keys would overflow in 32 bits; a bounds check has to allow for that.
         setLE32(b, 8 + 8, 0x7fffffff);
         return parseWhole(b);
       }},
      {"value total past the end",
       [&] {
         Bytes b = leaf;
         setLE32(b, 20 + 8, 0x7fffffff);
         return parseWhole(b);
       }},
      {"lengths do not add up",
       [&] {
         Bytes b = leaf;
         // The offsets still account for 43 bytes while 44 are declared, so a spare byte at the
         // end is refused.
         b.push_back(0);
         return parseWhole(b);
       }},
      {"declared longer than the sections", [&] { return parse(leaf, len + 1, len); }},
      {"stored short inside the keys", [&] { return parse(leaf, len, 16 + 16 + 2); }},
      {"internal node stored short",
       [&] {
         // The missing byte is a zero, which a leaf could leave out, but an internal node has to
         // be stored whole.
         Bytes b = rawNode(1, kKeyKindBlob, {bytesOf("k")}, {Bytes(20, 0)});
         return parse(b, int32_t(b.size()), int32_t(b.size()) - 1);
       }},
      {"first key offset not 0",
       [&] {
         Bytes b = leaf;
         setLE32(b, 8, 1);
         return parseWhole(b);
       }},
      {"first value offset not 0",
       [&] {
         Bytes b = leaf;
         setLE32(b, 20, 1);
         return parseWhole(b);
       }},
      {"key offsets decrease",
       [&] {
         Bytes b = rawNode(0, kKeyKindBlob, {bytesOf("ab"), bytesOf("c")}, {Bytes{}, Bytes{}});
         setLE32(b, 12, 4);  // keyOff[1] = 4 > K = 3
         return parseWhole(b);
       }},
      {"value offsets decrease",
       [&] {
         Bytes b = rawNode(0, kKeyKindBlob, {bytesOf("a"), bytesOf("b"), bytesOf("c")},
                           {bytesOf("xx"), bytesOf("y"), bytesOf("z")});
         setLE32(b, 28 + 8, 1);  // valOff[2] = 1 < valOff[1] = 2
         return parseWhole(b);
       }},
      {"integer key of 7 bytes",
       [&] {
         // The lengths 7 and 9 add up to 16, the right total for two 8-byte keys, so a check on
         // the total alone would miss this; each key's length has to be checked.
         return parseWhole(rawNode(0, kKeyKindInt, {Bytes(7, 1), Bytes(9, 2)}, {Bytes{}, Bytes{}}));
       }},
      {"child hash of 19 bytes",
       [&] {
         return parseWhole(
             rawNode(1, kKeyKindBlob, {bytesOf("a"), bytesOf("b")}, {Bytes(19, 0), Bytes(21, 0)}));
       }},
      {"counts cut off",
       [&] {
         Bytes b = rawNode(1, kKeyKindBlob | kFlagSubtreeCounts, {bytesOf("a")}, {hash20(1)}, {3});
         // One byte goes from the end of the 8-byte count, and the declared length shrinks with
         // it, so this is a malformed chunk and not one stored short.
         b.pop_back();
         return parseWhole(b);
       }},
  };
  for (const RefusalCase& c : cases) EXPECT_EQ(c.run(), SQLITE_CORRUPT) << c.name;
}

TEST(NodeParse, AcceptsTheEdgesOfTheFormat) {
  // A bare 8-byte header is a valid empty leaf, with no offset arrays at all. Setting the level
  // byte to 1 makes it an empty internal node, which is refused.
  Bytes empty = {'V', 'K', 'N', 'P', 0, 0, 0, kKeyKindInt};
  EXPECT_EQ(parseWhole(empty), SQLITE_OK);
  empty[4] = 1;
  EXPECT_EQ(parseWhole(empty), SQLITE_CORRUPT);

  Bytes high = leafAB();
  // The five high bits of the flags byte do not affect acceptance.
  high[7] |= 0xf8;
  EXPECT_EQ(parseWhole(high), SQLITE_OK);

  std::vector<Bytes> keys(4096, Bytes{}), values(4096, Bytes{});
  EXPECT_EQ(parseWhole(rawNode(0, kKeyKindBlob, keys, values)), SQLITE_OK);

  // A leaf stored short inside its values (the last value's zeros left out).
  Bytes leaf = leafAB();
  EXPECT_EQ(parse(leaf, int32_t(leaf.size()), int32_t(leaf.size()) - 5), SQLITE_OK);
  // 35 bytes end exactly after the keys, so no value byte is stored, not even the non-zero "xyz".
  // Parsing looks at lengths only and cannot tell that the missing bytes were not zeros.
  EXPECT_EQ(parse(leaf, int32_t(leaf.size()), 16 + 16 + 3), SQLITE_OK);

  Bytes internal = rawNode(2, kKeyKindBlob | kFlagSubtreeCounts, {bytesOf("a"), bytesOf("z")},
                           {hash20(1), hash20(2)}, {7, 9});
  std::unique_ptr<uint8_t[]> copy(new uint8_t[internal.size()]);
  std::memcpy(copy.get(), internal.data(), internal.size());
  ProllyNode node;
  ASSERT_EQ(prollyNodeParseSparse(&node, copy.get(), int32_t(internal.size()), int32_t(internal.size())),
            SQLITE_OK);
  EXPECT_EQ(node.level, 2);
  EXPECT_EQ(node.count, 2);
  EXPECT_EQ(nodeSubtreeCount(&node, 1), 9u);
  EXPECT_EQ(nodeValue(&node, 1)[0], 2);
}

TEST(NodeParse, ValuesOfASparseLeafClampToTheStoredEnd) {
  Bytes leaf = leafAB();
  std::unique_ptr<uint8_t[]> copy(new uint8_t[leaf.size()]);
  std::memcpy(copy.get(), leaf.data(), leaf.size());
  ProllyNode node;
  // Leaves out the 5 zeros of the last value: 43 - 5 = 38, which is also where that value starts
  // (35 + 3).
  int32_t stored = int32_t(leaf.size()) - 5;
  ASSERT_EQ(prollyNodeParseSparse(&node, copy.get(), int32_t(leaf.size()), stored), SQLITE_OK);
  // The length is the declared one although none of the value's bytes are stored, so a reader must
  // stop at the stored end and take the rest as zeros.
  EXPECT_EQ(nodeValLength(&node, 1), 5);
  EXPECT_EQ(nodeValue(&node, 1), copy.get() + stored);
}

// A search gives the index of the first key not below the probe, and cmp tells how the probe
// compares with that key. When the probe is above every key, the index is the last entry and cmp
// is 1.
struct SearchCase {
  const char* name;
  Bytes key;
  int index;
  int cmp;
};

TEST(NodeSearch, BlobKeys) {
  Bytes raw = rawNode(0, kKeyKindBlob, {Bytes{0x61, 0x62}, Bytes{0x61, 0x62, 0x63}}, {Bytes{}, Bytes{}});
  ProllyNode node;
  ASSERT_EQ(prollyNodeParseSparse(&node, raw.data(), int32_t(raw.size()), int32_t(raw.size())), SQLITE_OK);
  const SearchCase cases[] = {
      {"equal to the first", {0x61, 0x62}, 0, 0},
      {"between", {0x61, 0x62, 0x62}, 1, -1},
      {"above all", {0x61, 0x63}, 1, 1},
      {"below all", {0x61}, 0, -1},
      {"equal to the last", {0x61, 0x62, 0x63}, 1, 0},
  };
  for (const SearchCase& c : cases) {
    // 9 is not a result any case expects, so a search that leaves cmp unset fails.
    int cmp = 9;
    EXPECT_EQ(prollyNodeSearchBlob(&node, c.key.data(), int32_t(c.key.size()), &cmp), c.index) << c.name;
    EXPECT_EQ(cmp, c.cmp) << c.name;
  }
}

TEST(NodeSearch, LongBlobKeysCompareByPrefixThenRest) {
  // The first two keys share 17 bytes and differ in the 18th, while the third already differs in
  // the 16th. The probe ending in 2 therefore lands on index 1, below the key ending in 3.
  Bytes a = bytesOf("0123456789abcdef-1"), b = bytesOf("0123456789abcdef-3"), c = bytesOf("0123456789abcdeg");
  Bytes raw = rawNode(0, kKeyKindBlob, {a, b, c}, {Bytes{}, Bytes{}, Bytes{}});
  ProllyNode node;
  ASSERT_EQ(prollyNodeParseSparse(&node, raw.data(), int32_t(raw.size()), int32_t(raw.size())), SQLITE_OK);
  Bytes probe = bytesOf("0123456789abcdef-2");
  int cmp = 0;
  EXPECT_EQ(prollyNodeSearchBlob(&node, probe.data(), int32_t(probe.size()), &cmp), 1);
  EXPECT_EQ(cmp, -1);
  // This probe is a proper prefix of the first two keys, and a prefix sorts before the longer key,
  // hence index 0 with cmp -1.
  Bytes shortProbe = bytesOf("0123456789abcdef");
  EXPECT_EQ(prollyNodeSearchBlob(&node, shortProbe.data(), int32_t(shortProbe.size()), &cmp), 0);
  EXPECT_EQ(cmp, -1);
}

TEST(NodeSearch, IntegerKeysInSignedOrder) {
  // The negative key matters: compared as unsigned numbers, -5 would sort above 7.
  std::vector<Bytes> keys = {intKeyBytes(-5), intKeyBytes(0), intKeyBytes(7)};
  Bytes raw = rawNode(0, kKeyKindInt, keys, {Bytes{}, Bytes{}, Bytes{}});
  ProllyNode node;
  ASSERT_EQ(prollyNodeParseSparse(&node, raw.data(), int32_t(raw.size()), int32_t(raw.size())), SQLITE_OK);
  struct {
    int64_t key;
    int index, cmp;
  } cases[] = {{INT64_MIN, 0, -1}, {-5, 0, 0}, {-1, 1, -1},      {0, 1, 0},
               {6, 2, -1},         {7, 2, 0},  {INT64_MAX, 2, 1}};
  for (auto& c : cases) {
    int cmp = 9;
    EXPECT_EQ(prollyNodeSearchInt(&node, c.key, &cmp), c.index) << c.key;
    EXPECT_EQ(cmp, c.cmp) << c.key;
  }
  Bytes empty = {'V', 'K', 'N', 'P', 0, 0, 0, kKeyKindInt};
  ASSERT_EQ(prollyNodeParseSparse(&node, empty.data(), 8, 8), SQLITE_OK);
  int cmp = 0;
  // With no entries the search still returns index 0 and cmp -1, so a caller must check the count
  // before reading the entry at that index.
  EXPECT_EQ(prollyNodeSearchInt(&node, 3, &cmp), 0);
  EXPECT_EQ(cmp, -1);
}

// Owns the buffer a finished builder hands out and releases it even when an ASSERT leaves the test
// early. A node parsed from the data points into it and must not outlive this object.
struct Finished {
  uint8_t* data = nullptr;
  int32_t declared = 0;
  int64_t tail = 0;
  ~Finished() { sqlite3_free(data); }
};

TEST(NodeBuilder, ZeroTailStaysPendingOnlyWhileLast) {
  ProllyNodeBuilder b{};
  b.flags = kKeyKindBlob;
  Bytes k1 = bytesOf("k1"), k2 = bytesOf("k2"), v = bytesOf("ab");
  // The value is "ab" followed by 100 zeros that are given only as a number.
  ASSERT_EQ(prollyNodeBuilderAddZeroTail(&b, k1.data(), 2, v.data(), 2, 100), SQLITE_OK);
  {
    Finished f;
    ASSERT_EQ(prollyNodeBuilderFinishSparse(&b, &f.data, &f.declared, &f.tail), SQLITE_OK);
    EXPECT_EQ(f.tail, 100);
    ProllyNode node;
    // The tail is part of the declared length but absent from the buffer: 128 bytes declared, 28
    // stored.
    ASSERT_EQ(prollyNodeParseSparse(&node, f.data, f.declared, int32_t(f.declared - f.tail)), SQLITE_OK);
    EXPECT_EQ(nodeValLength(&node, 0), 102);
  }
  // Finishing did not end the builder's use. With a second entry behind them, the 100 zeros no
  // longer lie at the end of the chunk, so they have to be written out and the next finish reports
  // a tail of 0.
  ASSERT_EQ(builderAddCore(&b, k2.data(), 2, v.data(), 2, 0, 0), SQLITE_OK);
  Finished f;
  ASSERT_EQ(prollyNodeBuilderFinishSparse(&b, &f.data, &f.declared, &f.tail), SQLITE_OK);
  EXPECT_EQ(f.tail, 0);
  ProllyNode node;
  ASSERT_EQ(prollyNodeParseSparse(&node, f.data, f.declared, f.declared), SQLITE_OK);
  ASSERT_EQ(nodeValLength(&node, 0), 102);
  const uint8_t* value = nodeValue(&node, 0);
  EXPECT_EQ(std::memcmp(value, "ab", 2), 0);
  for (int i = 2; i < 102; ++i) ASSERT_EQ(value[i], 0) << i;
  prollyNodeBuilderFree(&b);
}

TEST(NodeBuilder, CountsOnlyOnInternalLevels) {
  Bytes key = bytesOf("k"), hash = hash20(7);
  for (uint8_t level : {0, 1}) {
    ProllyNodeBuilder b{};
    b.level = level;
    b.flags = kKeyKindBlob;
    ASSERT_EQ(builderAddCore(&b, key.data(), 1, hash.data(), 20, 42, level > 0), SQLITE_OK);
    Finished f;
    ASSERT_EQ(prollyNodeBuilderFinishSparse(&b, &f.data, &f.declared, &f.tail), SQLITE_OK);
    // One entry takes 16 + 8 bytes of header and offsets, 1 of key and 20 of value, 45 in all; the
    // 8-byte count makes it 53 at level 1. The count of 42 passed at level 0 leaves no trace.
    EXPECT_EQ(f.declared, 16 + 8 + 1 + 20 + (level > 0 ? 8 : 0));
    EXPECT_EQ((f.data[7] & kFlagSubtreeCounts) != 0, level > 0);
    prollyNodeBuilderFree(&b);
  }
}

TEST(NodeBuilder, RefusesA4097thEntryAndNegativeLengths) {
  ProllyNodeBuilder b{};
  b.flags = kKeyKindInt;
  for (int64_t i = 0; i < 4096; ++i) {
    Bytes key = intKeyBytes(i);
    ASSERT_EQ(builderAddCore(&b, key.data(), 8, nullptr, 0, 0, 0), SQLITE_OK);
  }
  Bytes key = intKeyBytes(5000);
  // Both ways of adding refuse the entry past the limit, and the count stays at 4096.
  EXPECT_EQ(builderAddCore(&b, key.data(), 8, nullptr, 0, 0, 0), SQLITE_FULL);
  EXPECT_EQ(prollyNodeBuilderAddZeroTail(&b, key.data(), 8, nullptr, 0, 5), SQLITE_FULL);
  EXPECT_EQ(b.count, 4096);
  prollyNodeBuilderFree(&b);
  // The builder is used again after being freed; the final count of 0 shows that the free reset it
  // and that no refused call added an entry.
  b.flags = kKeyKindBlob;
  EXPECT_EQ(builderAddCore(&b, key.data(), -1, nullptr, 0, 0, 0), SQLITE_NOMEM);
  EXPECT_EQ(builderAddCore(&b, key.data(), 8, nullptr, -1, 0, 0), SQLITE_NOMEM);
  // A tail of 2^31 is one more than an int32_t length can hold.
  EXPECT_EQ(prollyNodeBuilderAddZeroTail(&b, key.data(), 8, nullptr, 0, int64_t(1) << 31), SQLITE_NOMEM);
  EXPECT_EQ(b.count, 0);
  prollyNodeBuilderFree(&b);
}

}  // namespace
