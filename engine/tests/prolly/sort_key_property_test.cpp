// The property that defines sort keys: for random records under random KeyInfos, memcmp of their
// keys has the sign of SQLite's record comparison, and a key decodes to its record (up to what the
// key cannot keep: folded or trimmed text, integral REALs, -0.0).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "prolly/sort_key.h"
#include "sort_key_test_support.h"

namespace sortkeytest {
namespace {

using V = TestValue;

class RandomRecords {
 public:
  explicit RandomRecords(uint64_t seed) : rng_(seed) {}

  int below(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  FieldOrder order() {
    static const char* collations[] = {nullptr, "BINARY", "NOCASE", "RTRIM", "nocase"};
    return FieldOrder{below(2) == 1, collations[below(5)]};
  }

  V value(const FieldOrder& order) {
    switch (below(6)) {
      case 0: return V::null();
      case 1: return V::integerOf(integer());
      case 2: return V::realOf(real());
      case 3: return V::text(bytes(order.collation && std::string(order.collation) != "BINARY" &&
                                   std::string(order.collation) != "RTRIM"));
      case 4: return V::blob(bytes(false));
      default: return below(2) ? V::integerOf(below(5) - 2) : V::realOf(below(5) - 2.0);
    }
  }

 private:
  int64_t integer() {
    static const int64_t anchors[] = {0, kTwoPow53, -kTwoPow53, INT64_MAX, INT64_MIN, 1000, 1LL << 62};
    switch (below(3)) {
      case 0: {  // near an anchor, wrapping at the ends of the range
        const auto offset = static_cast<uint64_t>(below(9)) - 4;
        return static_cast<int64_t>(static_cast<uint64_t>(anchors[below(7)]) + offset);
      }
      case 1: return static_cast<int64_t>(rng_());
      default: return below(200) - 100;
    }
  }

  double real() {
    static const double anchors[] = {0.0, -0.0, 9007199254740992.0, -9007199254740992.0, 9223372036854775808.0,
                                     -9223372036854775808.0, 0.5, 1e300, -1e-300, INFINITY, -INFINITY};
    switch (below(3)) {
      case 0: return anchors[below(11)];
      case 1: return std::nextafter(anchors[below(6)], below(2) ? INFINITY : -INFINITY);
      default: return (below(2000) - 1000) / 8.0;
    }
  }

  // Short strings over a small alphabet, so that equal prefixes, case twins and trailing spaces
  // are common. NOCASE text gets no zero byte: SQLite's NOCASE stops comparing at one.
  std::string bytes(bool noZeroByte) {
    static const char alphabet[] = {'\0', ' ', 'a', 'A', 'b', 'B', '\x7f', '\xc3', '\xff', '_'};
    std::string s;
    const int length = below(6);
    for (int i = 0; i < length; i++) {
      char c = alphabet[below(10)];
      if (noZeroByte && c == '\0') c = 'a';
      s += c;
    }
    return s;
  }

  std::mt19937_64 rng_;
};

std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return s;
}

// What a key gives back for a value: the rule for keys that do not keep their record.
V givenBack(const V& v, const FieldOrder& order) {
  const std::string collation = order.collation ? lowerAscii(order.collation) : "";
  if (v.kind == V::kReal && v.real >= -9223372036854775808.0 && v.real < 9223372036854775808.0 &&
      std::trunc(v.real) == v.real) {
    return V::integerOf(static_cast<int64_t>(v.real));
  }
  if (v.kind == V::kText && collation == "nocase") return V::text(lowerAscii(v.bytes));
  if (v.kind == V::kText && collation == "rtrim") {
    std::string s = v.bytes;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return V::text(s);
  }
  return v;
}

class SortKeyPropertyTest : public ::testing::Test {
 protected:
  SqlFixture sql;
};

TEST_F(SortKeyPropertyTest, MemcmpOfKeysHasTheSignOfRecordComparison) {
  RandomRecords random(20261213);
  for (int round = 0; round < 60; round++) {
    const int fields = 1 + random.below(4);
    std::vector<FieldOrder> orders;
    for (int i = 0; i < fields; i++) orders.push_back(random.order());
    KeyInfo* k = sql.keyInfo(orders);

    // Rows share leading values often, so later fields decide many comparisons.
    std::vector<std::vector<V>> rows;
    for (int r = 0; r < 40; r++) {
      std::vector<V> row;
      for (int i = 0; i < fields; i++) {
        const bool reuse = !rows.empty() && random.below(3) == 0;
        row.push_back(reuse ? rows[static_cast<size_t>(random.below(static_cast<int>(rows.size())))][i]
                            : random.value(orders[i]));
      }
      rows.push_back(row);
    }
    std::vector<Bytes> records, keys;
    for (const auto& row : rows) {
      records.push_back(sql.record(row));
      keys.push_back(sortKeyOf(records.back(), k));
      ASSERT_FALSE(keys.back().empty());
    }
    for (size_t a = 0; a < rows.size(); a++) {
      for (size_t b = 0; b < rows.size(); b++) {
        ASSERT_EQ(memcmpSign(keys[a], keys[b]), sql.compareRecords(k, records[a], records[b]))
            << "round " << round << ": " << describe(rows[a]) << " vs " << describe(rows[b]);
      }
    }
  }
}

TEST_F(SortKeyPropertyTest, KeysGiveTheirRecordsBack) {
  RandomRecords random(7);
  for (int round = 0; round < 400; round++) {
    const int fields = 1 + random.below(5);
    std::vector<FieldOrder> orders;
    std::vector<V> row, expected;
    for (int i = 0; i < fields; i++) {
      orders.push_back(random.order());
      row.push_back(random.value(orders.back()));
      expected.push_back(givenBack(row.back(), orders.back()));
    }
    KeyInfo* k = sql.keyInfo(orders);
    const Bytes record = sql.record(row);
    const Bytes key = sortKeyOf(record, k);
    int rc = SQLITE_ERROR;
    const Bytes back = recordOfKey(key, k, &rc);
    ASSERT_EQ(rc, SQLITE_OK) << describe(row);
    EXPECT_EQ(back, sql.record(expected)) << describe(row);
    EXPECT_EQ(sql.compareRecords(k, back, record), 0) << describe(row);
    EXPECT_EQ(sortKeyOf(back, k), key) << describe(row);
    const bool keepsRecord = !keyInfoHasLossyCollation(k) &&
                             !sortKeyRecordNeedsPayload(record.data(), static_cast<int>(record.size()), 0);
    if (keepsRecord) {
      EXPECT_EQ(back, record) << describe(row);
    }
  }
}

}  // namespace
}  // namespace sortkeytest
