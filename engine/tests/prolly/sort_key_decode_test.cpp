// Records rebuilt from sort keys: fixed keys, corrupt keys and buffer handling.
#include <gtest/gtest.h>

#include "prolly/sort_key.h"
#include "sort_key_test_support.h"

namespace sortkeytest {
namespace {

using V = TestValue;

class SortKeyDecodeTest : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture object for each test, so every test starts with its own
  // SqlFixture.
  SqlFixture sql;
};

TEST_F(SortKeyDecodeTest, Records) {
  struct Case {
    const char* name;
    const char* key;
    bool firstDescending;
    const char* record;
  };
  // A numeric field is its tag, eight big-endian double bytes and an end byte. Non-negative
  // doubles have the sign bit flipped, negative ones every bit: 1.0 is 3F F0 and becomes BF F0,
  // -2^63 is C3 E0 and becomes 3C 1F FF. End byte 00 means the double is exact. 2^53+1 is not, so
  // its double 2^53 is followed by 80 and the full integer with its sign bit flipped. In text and
  // blobs a zero byte is written 00 01 and 00 00 ends the field. Descending fields invert all
  // their bytes, so 35 61 00 00 becomes CA 9E FF FF.
  const Case cases[] = {
      {"empty key", "", false, "01"},
      {"integer 0", "15 80 00 00 00 00 00 00 00 00", false, "02 08"},
      {"integer 1", "15 BF F0 00 00 00 00 00 00 00", false, "02 09"},
      {"real 1.5", "15 BF F8 00 00 00 00 00 00 00", false, "02 07 3F F8 00 00 00 00 00 00"},
      {"integer -2^63", "15 3C 1F FF FF FF FF FF FF 00", false, "02 06 80 00 00 00 00 00 00 00"},
      {"real 2^63 stays real", "15 C3 E0 00 00 00 00 00 00 00", false, "02 07 43 E0 00 00 00 00 00 00"},
      {"inexact integer", "15 C3 40 00 00 00 00 00 00 80 80 20 00 00 00 00 00 01", false,
       "02 06 00 20 00 00 00 00 00 01"},
      {"text with a zero byte", "35 61 00 01 62 00 00", false, "02 13 61 00 62"},
      {"blob", "45 00 01 FF 00 00", false, "02 10 00 FF"},
      {"descending text", "CA 9E FF FF", true, "02 0F 61"},
      {"descending null", "FA", true, "02 00"},
      {"descending then ascending", "CA 9E FF FF 05 35 00 00", true, "04 0F 00 0D 61"},
  };
  for (const Case& c : cases) {
    // The KeyInfo has three fields although most keys hold fewer; a key may cover only the leading
    // fields.
    KeyInfo* k = sql.keyInfo({{c.firstDescending}, {false}, {false}});
    // Starts as a value that is not SQLITE_OK, so the check below fails if the decoder never
    // reports a result.
    int rc = -1;
    EXPECT_EQ(toHex(recordOfKey(hex(c.key), c.firstDescending ? k : nullptr, &rc)), toHex(hex(c.record))) << c.name;
    EXPECT_EQ(rc, SQLITE_OK) << c.name;
  }
  // -0.0 comes back as the integer 0.
  EXPECT_EQ(recordOfKey(sortKeyOf(sql.record({V::realOf(-0.0)}), nullptr), nullptr), hex("02 08"));
}

TEST_F(SortKeyDecodeTest, CorruptKeys) {
  const char* corrupt[] = {
      "25",                                               // no such tag
      "15 00",                                            // numeric field cut short
      "15 80 00 00 00 00 00 00 00",                       // double without its end byte
      "15 80 00 00 00 00 00 00 00 01",                    // neither exact end nor marker
      "15 C3 40 00 00 00 00 00 00 80 80 20",              // inexact integer cut short
      "35 61 00",                                         // zero as the last byte
      "35 61 62",                                         // no terminator
      "45 61 00 02 00 00",                                // zero followed by neither 00 nor 01
      "05 05 CA 9E FF FF",                                // a descending tag where ascending is due
  };
  for (const char* key : corrupt) {
    int rc = SQLITE_OK;
    unsigned char* buffer = nullptr;
    int capacity = 0;
    // Starts nonzero to prove that a refused key sets the length to 0 and does not just leave it
    // untouched.
    int length = 99;
    const Bytes bytes = hex(key);
    rc = recordFromSortKeyBuffer(bytes.data(), static_cast<int>(bytes.size()), &buffer, &capacity, &length);
    EXPECT_EQ(rc, SQLITE_CORRUPT) << key;
    EXPECT_EQ(length, 0) << key;
    // The buffer may still be null here, which sqlite3_free accepts.
    sqlite3_free(buffer);
  }
  KeyInfo* descending = sql.keyInfo({{true}});
  int rc = SQLITE_OK;
  recordOfKey(hex("35 61 00 00"), descending, &rc);  // an ascending tag in a descending field
  EXPECT_EQ(rc, SQLITE_CORRUPT);
  unsigned char* buffer = nullptr;
  int capacity = 0;
  int length = 0;
  const uint8_t nul = 0xFA;
  // A negative length is refused when a KeyInfo is given. Without one it acts like an empty key
  // and yields 01, a record that is only its header size byte.
  EXPECT_EQ(recordFromSortKeyBufferColl(&nul, -1, descending, &buffer, &capacity, &length), SQLITE_CORRUPT);
  EXPECT_EQ(recordFromSortKeyBufferColl(&nul, -1, nullptr, &buffer, &capacity, &length), SQLITE_OK);
  EXPECT_EQ(Bytes(buffer, buffer + length), hex("01"));
  sqlite3_free(buffer);
}

// The rowid at the end of an index entry's key, read without rebuilding the record.
TEST_F(SortKeyDecodeTest, LastInteger) {
  struct Case {
    const char* name;
    std::vector<TestValue> values;
    bool firstDescending;
    int rc;
    int64_t rowid;
  };
  // An integer is returned only if it is the last field, ascending, and has at least one field
  // before it; other well-formed keys give SQLITE_NOTFOUND. 2^53+1 and INT64_MAX have no exact
  // double, so their values must come from the integer bytes after the double. The zero bytes
  // inside text and blobs check that an escaped zero is not taken for the end of the field.
  const Case cases[] = {
      {"small rowid after text", {V::text("abc"), V::integerOf(7)}, false, SQLITE_OK, 7},
      {"rowid after text with zero bytes", {V::text(std::string("a\0\0b", 4)), V::integerOf(-3)}, false, SQLITE_OK, -3},
      {"rowid after a descending field", {V::text("x"), V::integerOf(1) }, true, SQLITE_OK, 1},
      {"rowid beyond 2^53", {V::null(), V::integerOf(9007199254740993)}, false, SQLITE_OK, 9007199254740993},
      {"largest rowid", {V::blob(std::string("\0\xff", 2)), V::integerOf(INT64_MAX)}, false, SQLITE_OK, INT64_MAX},
      {"rowid after an integer", {V::integerOf(5), V::integerOf(8)}, false, SQLITE_OK, 8},
      {"rowid after a descending integer", {V::integerOf(5), V::integerOf(8)}, true, SQLITE_OK, 8},
      {"rowid after an integer beyond 2^53", {V::integerOf(9007199254740993), V::integerOf(9)}, false, SQLITE_OK, 9},
      {"rowid alone is no index entry", {V::integerOf(0)}, false, SQLITE_NOTFOUND, 0},
      {"real last after an integer", {V::integerOf(1), V::realOf(2.5)}, false, SQLITE_NOTFOUND, 0},
      {"real last", {V::text("a"), V::realOf(1.5)}, false, SQLITE_NOTFOUND, 0},
      {"text last", {V::integerOf(1), V::text("a")}, false, SQLITE_NOTFOUND, 0},
      {"descending integer last", {V::integerOf(4)}, true, SQLITE_NOTFOUND, 0},
  };
  for (const Case& c : cases) {
    // Only the first field can be descending; the second, where the rowid sits, stays ascending as
    // in an index entry.
    KeyInfo* k = sql.keyInfo({{c.firstDescending}, {false}});
    const Bytes key = sortKeyOf(sql.record(c.values), k);
    int64_t rowid = 0;
    // The function gets no KeyInfo, so it has to tell a descending field from its tag byte alone,
    // such as CA for text instead of 35.
    EXPECT_EQ(sortKeyLastInteger(key.data(), static_cast<int>(key.size()), &rowid), c.rc) << c.name;
    if (c.rc == SQLITE_OK) {
      EXPECT_EQ(rowid, c.rowid) << c.name;
    }
  }
  int64_t rowid = 0;
  // An empty key is well formed but has no last integer, so it is not reported as corrupt.
  EXPECT_EQ(sortKeyLastInteger(nullptr, 0, &rowid), SQLITE_NOTFOUND);
  // Damage must win over SQLITE_NOTFOUND, also when whole fields come first: the last key holds a
  // complete integer 0 and then a numeric field cut after one byte.
  const char* corrupt[] = {"15 80 00 00 00 00 00 00 00", "35 61 62", "45 61 00 02 00 00", "25", "05 15 80",
                           "15 80 00 00 00 00 00 00 00 00 15 80"};
  for (const char* text : corrupt) {
    const Bytes key = hex(text);
    EXPECT_EQ(sortKeyLastInteger(key.data(), static_cast<int>(key.size()), &rowid), SQLITE_CORRUPT) << text;
  }
}

// Many fields, and headers long enough that their size takes two varint bytes.
TEST_F(SortKeyDecodeTest, LongRecordsMatchSqliteRecords) {
  // Each serial type here takes one byte. With 126 fields the header is 126 + 1 = 127 bytes and
  // its size fits one varint byte; with 127 it would be 128, which needs two, so the header
  // becomes 129.
  for (int fields : {63, 64, 65, 125, 126, 127, 128, 300}) {
    std::vector<V> row;
    // The row holds no REAL, and the key is made without a KeyInfo, so nothing is folded or
    // trimmed and the record must come back byte for byte.
    for (int i = 0; i < fields; i++) row.push_back(i % 3 == 0 ? V::null() : i % 3 == 1 ? V::integerOf(i) : V::text("t"));
    const Bytes record = sql.record(row);
    EXPECT_EQ(recordOfKey(sortKeyOf(record, nullptr), nullptr), record) << fields;
  }
}

TEST_F(SortKeyDecodeTest, OutputBufferGrowsToTheExactLengthAndIsReused) {
  const Bytes key = sortKeyOf(sql.record({V::text(std::string(50, 'q'))}), nullptr);
  // The buffer comes from sqlite3_malloc because the decoder may resize it, and the caller frees
  // the result with sqlite3_free.
  unsigned char* buffer = static_cast<unsigned char*>(sqlite3_malloc(4));
  int capacity = 4;
  int length = 0;
  ASSERT_EQ(recordFromSortKeyBuffer(key.data(), static_cast<int>(key.size()), &buffer, &capacity, &length), SQLITE_OK);
  // One header size byte, one serial type byte (13 + 2 * 50 = 113, still a single varint byte) and
  // 50 bytes of text.
  EXPECT_EQ(length, 52);
  EXPECT_EQ(capacity, 52);
  unsigned char* grown = buffer;
  const Bytes small = sortKeyOf(sql.record({V::integerOf(5)}), nullptr);
  ASSERT_EQ(recordFromSortKeyBuffer(small.data(), static_cast<int>(small.size()), &buffer, &capacity, &length),
            SQLITE_OK);
  // Three bytes fit in the capacity of 52, so the decoder must keep the allocation. Only the first
  // length bytes belong to the new record; the rest may be left from the longer one.
  EXPECT_EQ(buffer, grown);
  EXPECT_EQ(Bytes(buffer, buffer + length), hex("02 01 05"));
  sqlite3_free(buffer);
}

}  // namespace
}  // namespace sortkeytest
