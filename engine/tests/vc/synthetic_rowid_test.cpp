// Synthetic rowids: golden values worked out by hand from the rules (sort-key bytes, then the two
// seeded XXH32 halves), and the promise that a row gets one rowid whether it is computed from its
// record or from its stored key.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "objects/synthetic_rowid.h"
#include "sort_key_test_support.h"

namespace {

using sortkeytest::Bytes;
using sortkeytest::FieldOrder;
using sortkeytest::hex;
using sortkeytest::SqlFixture;
using sortkeytest::TestValue;
using sortkeytest::kTwoPow53;

struct HashCase {
  const char* name;
  const char* bytes;  // hex
  int64_t rowid;
};

// Bytes hashed as they are (no key description, or a key that decodes to no integer).
const HashCase kHashCases[] = {
    // XXH32(seed 0) = 0x32D153FF, XXH32(seed 0x9E3779B9) = 0x1BAB3A57
    {"three raw bytes", "61 62 63", 0x32D153FF1BAB3A57},
    // XXH32(seed 0) = 0xA20CADBF has its top bit set: it is masked off; the low half 0x846CAB93
    // keeps its top bit (no sign extension)
    {"high half masked", "62", 0x220CADBF846CAB93},
    {"text key", "35 61 62 63 00 00", 0x4C8DEF142FA77C01},
    {"blob key with an escaped zero", "45 00 01 FF 00 00", 0x5EF834D39CE2C316},
    {"null key", "05", 0x15797FE8681E460E},
    {"real key", "15 C0 04 00 00 00 00 00 00 00", 0x377FF02D2DF012C2},
    // 23 bytes: past the 16-byte stripes of XXH32
    {"long text key", "35 53 79 6E 74 68 65 74 69 63 20 52 6F 77 69 64 20 4B 65 79 73 00 00", 1690542449014097426},
};

TEST(SyntheticRowidTest, HashOfKeyBytesMatchesGoldenValues) {
  SqlFixture sql;
  KeyInfo* oneField = sql.keyInfo({{false, nullptr}});
  for (const HashCase& c : kHashCases) {
    SCOPED_TRACE(c.name);
    Bytes key = hex(c.bytes);
    EXPECT_EQ(vaskmereSyntheticRowidFromSortKey(key.data(), static_cast<int>(key.size()), nullptr), c.rowid);
    // One key field whose value is no integer: the same hash.
    EXPECT_EQ(vaskmereSyntheticRowidFromSortKey(key.data(), static_cast<int>(key.size()), oneField), c.rowid);
  }
}

TEST(SyntheticRowidTest, MissingOrEmptyInputGivesOne) {
  SqlFixture sql;
  KeyInfo* keyInfo = sql.keyInfo({{false, nullptr}});
  const uint8_t byte = 0x15;
  for (KeyInfo* k : {static_cast<KeyInfo*>(nullptr), keyInfo}) {
    EXPECT_EQ(vaskmereSyntheticRowidFromSortKey(nullptr, 0, k), 1);
    EXPECT_EQ(vaskmereSyntheticRowidFromSortKey(&byte, 0, k), 1);
    EXPECT_EQ(vaskmereSyntheticRowidFromRecord(nullptr, 0, k), 1);
    EXPECT_EQ(vaskmereSyntheticRowidFromRecord(&byte, 0, k), 1);
  }
  // A record without fields has an empty key.
  Bytes noFields = hex("01");
  EXPECT_EQ(vaskmereSyntheticRowidFromRecord(noFields.data(), 1, keyInfo), 1);
}

struct RecordCase {
  const char* name;
  std::vector<FieldOrder> fields;
  int keyFields;  // the key description's key fields; the rest are stored columns
  std::vector<TestValue> values;
  int64_t rowid;
};

// Rows of tables without rowids: the rowid from the record and from the stored key.
std::vector<RecordCase> recordCases() {
  const FieldOrder asc{false, nullptr};
  const FieldOrder desc{true, nullptr};
  const FieldOrder nocase{false, "NOCASE"};
  return {
      {"single integer key", {asc}, 1, {TestValue::integerOf(42)}, 42},
      {"negative integer key", {asc}, 1, {TestValue::integerOf(-7)}, -7},
      {"zero key stays zero", {asc}, 1, {TestValue::integerOf(0)}, 0},
      {"descending integer key", {desc}, 1, {TestValue::integerOf(-123456789)}, -123456789},
      {"integer past 2^53", {asc}, 1, {TestValue::integerOf(kTwoPow53 + 1)}, kTwoPow53 + 1},
      {"largest integer", {desc}, 1, {TestValue::integerOf(INT64_MAX)}, INT64_MAX},
      {"smallest integer", {asc}, 1, {TestValue::integerOf(INT64_MIN)}, INT64_MIN},
      {"integer key with other columns", {asc, asc}, 1, {TestValue::integerOf(9), TestValue::text("row")}, 9},
      // An integral REAL key is stored as the integer's key and decodes as that integer.
      {"integral real key", {asc}, 1, {TestValue::realOf(2.0)}, 2},
      // key 35 61 62 63 00 00
      {"text key", {asc}, 1, {TestValue::text("abc")}, 0x4C8DEF142FA77C01},
      // NOCASE keys fold case: both spellings are one key
      {"nocase text key", {nocase}, 1, {TestValue::text("ABC")}, 0x4C8DEF142FA77C01},
      // key 15 C0 04 00 00 00 00 00 00 00
      {"real key", {asc}, 1, {TestValue::realOf(2.5)}, 0x377FF02D2DF012C2},
      // key 15 BF F0 00 00 00 00 00 00 00 35 78 00 00: two key fields hash even with an integer first
      {"two key fields", {asc, asc}, 2, {TestValue::integerOf(1), TestValue::text("x")}, 3514987027324071454},
      // key 35 6B 00 00: only the key field counts, not the stored column
      {"text key with a stored column", {asc, asc}, 1, {TestValue::text("k"), TestValue::integerOf(5)},
       3141827318266904820},
      {"text key with another stored column", {asc, asc}, 1, {TestValue::text("k"), TestValue::blob("zz")},
       3141827318266904820},
  };
}

TEST(SyntheticRowidTest, RecordAndStoredKeyGiveTheGoldenRowid) {
  SqlFixture sql;
  for (const RecordCase& c : recordCases()) {
    SCOPED_TRACE(c.name);
    KeyInfo* keyInfo = sql.keyInfo(c.fields);
    keyInfo->nKeyField = static_cast<u16>(c.keyFields);
    Bytes record = sql.record(c.values);
    EXPECT_EQ(vaskmereSyntheticRowidFromRecord(record.data(), static_cast<int>(record.size()), keyInfo), c.rowid);
    Bytes key = sortkeytest::sortKeyOf(record, keyInfo, c.keyFields);
    EXPECT_EQ(vaskmereSyntheticRowidFromSortKey(key.data(), static_cast<int>(key.size()), keyInfo), c.rowid);
  }
}

TEST(SyntheticRowidTest, WithoutKeyDescriptionTheRecordBytesAreHashed) {
  SqlFixture sql;
  // 02 13 61 62 63: even an integer-free record is hashed whole, not as its key
  Bytes record = sql.record({TestValue::text("abc")});
  ASSERT_EQ(record, hex("02 13 61 62 63"));
  EXPECT_EQ(vaskmereSyntheticRowidFromRecord(record.data(), static_cast<int>(record.size()), nullptr),
            1580575007870933994);
  // Without a key description an integer first field is no rowid either.
  Bytes integer = sql.record({TestValue::integerOf(42)});
  EXPECT_NE(vaskmereSyntheticRowidFromRecord(integer.data(), static_cast<int>(integer.size()), nullptr), 42);
}

TEST(SyntheticRowidTest, MalformedRecordFallsBackToItsBytes) {
  SqlFixture sql;
  KeyInfo* keyInfo = sql.keyInfo({{false, nullptr}});
  // Header claims a 3-byte text the record does not hold: no key can be built.
  Bytes record = hex("02 13 61");
  EXPECT_EQ(vaskmereSyntheticRowidFromRecord(record.data(), static_cast<int>(record.size()), keyInfo),
            vaskmereSyntheticRowidFromSortKey(record.data(), static_cast<int>(record.size()), nullptr));
}

// Random rows: equal keys give equal rowids whatever the stored columns hold, record and stored key
// agree, and hashed rowids are positive.
TEST(SyntheticRowidTest, RandomRowsAgreeAcrossRecordAndKey) {
  SqlFixture sql;
  std::mt19937_64 random(20261213);
  const std::vector<std::vector<FieldOrder>> layouts = {
      {{false, nullptr}, {false, nullptr}},
      {{true, "NOCASE"}, {false, nullptr}},
      {{false, "RTRIM"}, {true, nullptr}, {false, nullptr}},
  };
  auto randomValue = [&](bool keyField) {
    switch (random() % 5) {
      case 0:
        return TestValue::integerOf(static_cast<int64_t>(random() % 7) - 3 + (random() % 2 ? kTwoPow53 : 0));
      case 1:
        return TestValue::realOf(static_cast<double>(random() % 9) / 4);
      case 2:
        return TestValue::text(std::string(random() % 4, keyField ? 'A' + random() % 3 : 'q') + " ");
      case 3:
        return TestValue::blob(std::string(random() % 3, '\0'));
      default:
        return TestValue::null();
    }
  };
  for (const auto& layout : layouts) {
    for (int keyFields = 1; keyFields < static_cast<int>(layout.size()); keyFields++) {
      KeyInfo* keyInfo = sql.keyInfo(layout);
      keyInfo->nKeyField = static_cast<u16>(keyFields);
      for (int i = 0; i < 200; i++) {
        std::vector<TestValue> values;
        for (size_t f = 0; f < layout.size(); f++) values.push_back(randomValue(static_cast<int>(f) < keyFields));
        Bytes record = sql.record(values);
        SCOPED_TRACE(sortkeytest::describe(values));
        int64_t fromRecord = vaskmereSyntheticRowidFromRecord(record.data(), static_cast<int>(record.size()), keyInfo);
        Bytes key = sortkeytest::sortKeyOf(record, keyInfo, keyFields);
        EXPECT_EQ(vaskmereSyntheticRowidFromSortKey(key.data(), static_cast<int>(key.size()), keyInfo), fromRecord);
        // Other stored columns never change the rowid.
        values.back() = TestValue::text("other");
        Bytes changed = sql.record(values);
        EXPECT_EQ(vaskmereSyntheticRowidFromRecord(changed.data(), static_cast<int>(changed.size()), keyInfo),
                  fromRecord);
        const TestValue& first = values[0];
        bool integerKey = keyFields == 1 && (first.kind == TestValue::kInteger ||
                                             (first.kind == TestValue::kReal && std::floor(first.real) == first.real));
        if (!integerKey) {
          EXPECT_GT(fromRecord, 0) << "a hashed rowid is positive";
        }
      }
    }
  }
}

}  // namespace
