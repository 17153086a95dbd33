// Sort-key bytes of single fields, the ordering mend, agreement of every entry point, failures and
// the predicates.
#include <gtest/gtest.h>

#include <cmath>

#include "prolly/sort_key.h"
#include "sort_key_test_support.h"

namespace sortkeytest {
namespace {

using V = TestValue;

constexpr int64_t kMinInt = INT64_MIN;
constexpr int64_t kMaxInt = INT64_MAX;

// Each test gets a new fixture, so the KeyInfos and Mems it makes live until teardown and can be
// passed around as plain pointers.
class SortKeyTest : public ::testing::Test {
 protected:
  // Goes the whole way from values to key: SqlFixture writes a record, then sortKeyOf encodes it
  // with no field limit. Empty orders pass a null KeyInfo, which means no directions and no
  // collations. An encoder failure comes back as an empty key.
  Bytes keyOf(const std::vector<V>& values, const std::vector<FieldOrder>& orders = {}) {
    return sortKeyOf(sql.record(values), orders.empty() ? nullptr : sql.keyInfo(orders));
  }
  SqlFixture sql;
};

struct FieldCase {
  const char* name;
  V value;
  FieldOrder order;
  const char* key;
};

// Pins the byte layout. A field opens with a tag: 05 null, 15 number, 35 text, 45 blob. A number
// goes on with its big-endian double, the sign bit flipped from zero up and all bits inverted
// below zero: 1.0 turns from 3F F0 into BF F0, and -1.0 from BF F0 into 40 0F. Then comes 00, or,
// for an integer no double holds, 80 and the integer with its sign bit flipped. Text and blobs end
// in 00 00 and write an inner zero byte as 00 01. Descending inverts every byte, tag included.
TEST_F(SortKeyTest, FieldBytes) {
  // An inexact integer carries the nearest double that is not above it: 2^63-1 takes 2^63-1024,
  // and -(2^53+1) takes -(2^53+2), whose inverted bytes end in FE. Rounded up, 2^63-1 would hold
  // the double of 2^63 followed by 80 and would sort after the REAL 2^63.
  const FieldCase cases[] = {
      {"null", V::null(), {}, "05"},
      {"integer 0", V::integerOf(0), {}, "15 80 00 00 00 00 00 00 00 00"},
      {"real 0.0", V::realOf(0.0), {}, "15 80 00 00 00 00 00 00 00 00"},
      {"real -0.0", V::realOf(-0.0), {}, "15 80 00 00 00 00 00 00 00 00"},
      {"integer 1", V::integerOf(1), {}, "15 BF F0 00 00 00 00 00 00 00"},
      {"integer -1", V::integerOf(-1), {}, "15 40 0F FF FF FF FF FF FF 00"},
      {"real 1.5", V::realOf(1.5), {}, "15 BF F8 00 00 00 00 00 00 00"},
      {"integer -2^63 is exact", V::integerOf(kMinInt), {}, "15 3C 1F FF FF FF FF FF FF 00"},
      {"integer 2^53 is exact", V::integerOf(kTwoPow53), {}, "15 C3 40 00 00 00 00 00 00 00"},
      {"integer 2^53+1", V::integerOf(kTwoPow53 + 1), {},
       "15 C3 40 00 00 00 00 00 00 80 80 20 00 00 00 00 00 01"},
      {"integer 2^63-1 steps below 2^63", V::integerOf(kMaxInt), {},
       "15 C3 DF FF FF FF FF FF FF 80 FF FF FF FF FF FF FF FF"},
      {"integer -(2^53+1)", V::integerOf(-kTwoPow53 - 1), {},
       "15 3C BF FF FF FF FF FF FE 80 7F DF FF FF FF FF FF FF"},
      {"text a", V::text("a"), {}, "35 61 00 00"},
      {"empty text", V::text(""), {}, "35 00 00"},
      {"text with a zero byte", V::text(std::string("a\0b", 3)), {}, "35 61 00 01 62 00 00"},
      {"empty blob", V::blob(""), {}, "45 00 00"},
      {"blob with zero bytes", V::blob(std::string("\0\0", 2)), {}, "45 00 01 00 01 00 00"},
      {"NOCASE folds ASCII only", V::text("ABC[\xC3\x89"), {false, "NOCASE"}, "35 61 62 63 5B C3 89 00 00"},
      {"RTRIM drops trailing spaces", V::text("ab  "), {false, "RTRIM"}, "35 61 62 00 00"},
      {"RTRIM of spaces only", V::text("   "), {false, "RTRIM"}, "35 00 00"},
      {"RTRIM keeps inner and tab", V::text(" a \t"), {false, "rtrim"}, "35 20 61 20 09 00 00"},
      {"collations leave blobs alone", V::blob("AB "), {false, "NOCASE"}, "45 41 42 20 00 00"},
      {"BINARY keeps case", V::text("AB"), {false, "BINARY"}, "35 41 42 00 00"},
      {"descending null", V::null(), {true}, "FA"},
      {"descending text", V::text("a"), {true}, "CA 9E FF FF"},
      {"descending integer 0", V::integerOf(0), {true}, "EA 7F FF FF FF FF FF FF FF FF"},
      {"descending inexact integer", V::integerOf(kTwoPow53 + 1), {true},
       "EA 3C BF FF FF FF FF FF FF 7F 7F DF FF FF FF FF FF FE"},
  };
  for (const FieldCase& c : cases) {
    // Both sides pass through toHex, so a failure prints readable bytes and the spacing in the
    // table does not matter.
    EXPECT_EQ(toHex(keyOf({c.value}, {c.order})), toHex(hex(c.key))) << c.name;
  }
}

// An exact number sorts before an inexact integer sharing its double, whatever field follows and
// in whichever direction that field sorts.
TEST_F(SortKeyTest, ExactNumberSortsBeforeInexactIntegerWithTheSameDouble) {
  // One follower of each type, because the byte after the double decides here: 00 for the exact
  // number, 80 for the inexact one. Without that 00 the next field's tag would stand against 80,
  // and a descending null's FA would turn the order around while an ascending null's 05 would not.
  const std::vector<V> followers = {V::null(), V::integerOf(-5), V::text("z"), V::blob("\xFF")};
  for (bool secondDescending : {false, true}) {
    // The first field stays ascending, as a descending one would reverse the expected sign.
    KeyInfo* k = sql.keyInfo({{false}, {secondDescending}});
    for (const V& x : followers) {
      for (const V& y : followers) {
        const Bytes exact = sql.record({V::integerOf(kTwoPow53), x});
        const Bytes realExact = sql.record({V::realOf(9007199254740992.0), x});
        const Bytes inexact = sql.record({V::integerOf(kTwoPow53 + 1), y});
        // SQLite's own comparison has to confirm the order first, since the keys are only right if
        // they follow it.
        ASSERT_EQ(sql.compareRecords(k, exact, inexact), -1);
        EXPECT_EQ(memcmpSign(sortKeyOf(exact, k), sortKeyOf(inexact, k)), -1)
            << describe({x}) << describe({y}) << secondDescending;
        EXPECT_EQ(memcmpSign(sortKeyOf(realExact, k), sortKeyOf(inexact, k)), -1);
      }
    }
  }
}

TEST_F(SortKeyTest, IntegersSharingADoubleSortByValue) {
  // Listed in strictly rising order, since only neighbours are compared and byte order carries
  // over to the rest. kMaxInt - 1 and kMaxInt share the double 2^63-1024, so the integer after the
  // 80 marker decides between them, while 2^53+1 and 2^53+2 already differ in their doubles.
  const int64_t values[] = {kMinInt, kMinInt + 1, -kTwoPow53 - 2, -kTwoPow53 - 1, -kTwoPow53, kTwoPow53 - 1,
                            kTwoPow53, kTwoPow53 + 1, kTwoPow53 + 2, kTwoPow53 + 3, kMaxInt - 1025, kMaxInt - 1,
                            kMaxInt};
  for (size_t i = 0; i + 1 < std::size(values); i++) {
    EXPECT_EQ(memcmpSign(keyOf({V::integerOf(values[i])}), keyOf({V::integerOf(values[i + 1])})), -1) << values[i];
  }
  // A REAL just above and just below an inexact integer.
  EXPECT_EQ(memcmpSign(keyOf({V::integerOf(kTwoPow53 + 1)}), keyOf({V::realOf(9007199254740994.0)})), -1);
  // This REAL is 2^63-1024, the very double inside kMaxInt's key, so the marker decides, 00
  // against 80. In the next check 2^63 has a larger double and the marker is not reached.
  EXPECT_EQ(memcmpSign(keyOf({V::realOf(9223372036854774784.0)}), keyOf({V::integerOf(kMaxInt)})), -1);
  EXPECT_EQ(memcmpSign(keyOf({V::integerOf(kMaxInt)}), keyOf({V::realOf(9223372036854775808.0)})), -1);
}

// Every entry point gives the same bytes for the same record under the same KeyInfo.
TEST_F(SortKeyTest, EntryPointsAgree) {
  // The hundred zero bytes double when escaped and give a key of 1 + 200 + 2 = 203 bytes, well
  // past the 64-byte minimum capacity. 2^53+5 and kMaxInt take the 18-byte inexact form.
  const std::vector<std::vector<V>> rows = {
      {V::integerOf(7)},
      {V::text("Abc  ")},
      {V::blob(std::string("x\0y", 3))},
      {V::text(std::string(100, '\0'))},
      {V::integerOf(-3), V::integerOf(kTwoPow53 + 5), V::integerOf(kMaxInt)},
      {V::realOf(-0.0), V::null(), V::text("Q"), V::blob("")},
  };
  // The empty list stands for a null KeyInfo. The others have four fields, as many as the longest
  // row, and shorter rows use just the leading ones.
  const std::vector<std::vector<FieldOrder>> orders = {
      {},
      {{false}, {false}, {false}, {false}},
      {{true, "NOCASE"}, {false, "RTRIM"}, {true}, {false, "BINARY"}},
      {{false, "RTRIM"}, {true}, {false}, {true}},
  };
  for (const auto& row : rows) {
    for (const auto& order : orders) {
      KeyInfo* k = order.empty() ? nullptr : sql.keyInfo(order);
      const Bytes record = sql.record(row);
      const Bytes expected = sortKeyOf(record, k);
      // sortKeyOf reports failure as an empty key, so without this check a failed encoding would
      // serve as the expected result.
      ASSERT_FALSE(expected.empty());
      // With a null output the encoder only measures. The second call writes into exactly n bytes
      // and must return the length that was measured.
      const int n = sortKeyEncode(record.data(), static_cast<int>(record.size()), nullptr, 0, k);
      ASSERT_EQ(n, static_cast<int>(expected.size()));
      Bytes direct(static_cast<size_t>(n));
      EXPECT_EQ(sortKeyEncode(record.data(), static_cast<int>(record.size()), direct.data(), 0, k), n);
      EXPECT_EQ(direct, expected);

      // One buffer passes through the entry points of this round, so each key has to be compared
      // before the next call overwrites it.
      unsigned char* buffer = nullptr;
      int capacity = 0;
      int length = 0;
      ASSERT_EQ(sortKeyFromMemPrefixCollBuffer(sql.mems(row), static_cast<int>(row.size()), 0, k, &buffer, &capacity,
                                               &length),
                SQLITE_OK);
      EXPECT_EQ(Bytes(buffer, buffer + length), expected) << describe(row);
      EXPECT_GE(capacity, 64);

      // Zero initialisation covers the members not set here. The Mems are made anew because an
      // encoder may change the values it reads, as the zero-filled blob test shows.
      UnpackedRecord unpacked{};
      unpacked.aMem = sql.mems(row);
      unpacked.nField = static_cast<u16>(row.size());
      ASSERT_EQ(sortKeyFromUnpackedForCount(k, &unpacked, &buffer, &capacity, &length), SQLITE_OK);
      EXPECT_EQ(Bytes(buffer, buffer + length), expected) << describe(row);

      // The integer shortcuts are compared only on ascending integer rows. The direction test
      // looks at the whole KeyInfo, so a one-integer row is skipped even when just a later, unused
      // field descends.
      const bool integersOnly = std::all_of(row.begin(), row.end(), [](const V& v) { return v.kind == V::kInteger; });
      const bool ascending = order.empty() || std::none_of(order.begin(), order.end(), [](auto& o) { return o.descending; });
      if (integersOnly && ascending) {
        ASSERT_EQ(sortKeyFromUnpackedIntRecordBuffer(&unpacked, unpacked.nField, &buffer, &capacity, &length), SQLITE_OK);
        EXPECT_EQ(Bytes(buffer, buffer + length), expected);
        unsigned char local[SORT_KEY_INT_RECORD_LOCAL_BYTES];
        ASSERT_EQ(sortKeyFromIntRecordLocal(k, record.data(), static_cast<int>(record.size()), 0, local, &length),
                  SQLITE_OK);
        EXPECT_EQ(Bytes(local, local + length), expected);
      }
      sqlite3_free(buffer);
    }
  }
}

// With a limit of 1 the key is the ten bytes of the descending 2^53, and the next byte of the full
// key is 35, the text tag. Such a tag is what tells a prefix of whole fields from one that stops
// inside a field.
TEST_F(SortKeyTest, FieldLimitEncodesAPrefixEndingAtAFieldStart) {
  KeyInfo* k = sql.keyInfo({{true}, {false, "NOCASE"}, {false}});
  const Bytes record = sql.record({V::integerOf(kTwoPow53), V::text("A\0b"), V::integerOf(4)});
  const Bytes full = sortKeyOf(record, k);
  for (int limit = 1; limit <= 3; limit++) {
    const Bytes prefix = sortKeyOf(record, k, limit);
    ASSERT_LE(prefix.size(), full.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), full.begin()));
    // The size test comes first because at limit 3 the prefix is the full key and the index would
    // lie past its end.
    EXPECT_TRUE(prefix.size() == full.size() || sortKeyByteStartsField(full[prefix.size()]));
  }
  // An inexact integer under the bound of its double does not extend that bound at a field start.
  const Bytes bound = sortKeyOf(sql.record({V::integerOf(kTwoPow53)}), nullptr);
  // Tag and double, nine bytes, are equal in both keys. At index 9 the bound has 00 and this key
  // 80; index 10, the bound's size, is the first byte of the integer, again 80, which is no tag.
  const Bytes inexact = sortKeyOf(sql.record({V::integerOf(kTwoPow53 + 1), V::null()}), nullptr);
  EXPECT_EQ(memcmpSign(Bytes(inexact.begin(), inexact.begin() + 9), Bytes(bound.begin(), bound.begin() + 9)), 0);
  EXPECT_FALSE(sortKeyByteStartsField(inexact[bound.size()]));
}

// Where the bytes of an entry's key and a bound's key answer, they answer as the records'
// comparison over the bound's fields: across descending, NOCASE and inexact integer fields.
TEST_F(SortKeyTest, CompareToBoundAgreesWithTheRecordComparison) {
  // The first field descends, so 2^53+1 goes before 2^53: after equal double bytes its inverted
  // marker is 7F against FF. The first and third rows agree on two fields under NOCASE, so a
  // two-field bound from one must answer 0 for the other.
  KeyInfo* k = sql.keyInfo({{true}, {false, "NOCASE"}, {false}});
  const std::vector<std::vector<V>> rows = {
      {V::integerOf(kTwoPow53), V::text("abc"), V::integerOf(1)},
      {V::integerOf(kTwoPow53 + 1), V::text("ABC"), V::integerOf(2)},
      {V::integerOf(kTwoPow53), V::text("ABC"), V::integerOf(2)},
      {V::integerOf(7), V::text("abd"), V::integerOf(3)},
      {V::realOf(7.5), V::null(), V::integerOf(4)},
      {V::null(), V::text("a"), V::integerOf(5)},
  };
  for (const auto& boundRow : rows) {
    // A bound may have fewer fields than the entry. Entry fields past it do not count, so an entry
    // that starts with the bound's fields compares as 0.
    for (size_t fields = 1; fields <= boundRow.size(); fields++) {
      const Bytes boundRecord = sql.record(std::vector<V>(boundRow.begin(), boundRow.begin() + fields));
      const Bytes bound = sortKeyOf(boundRecord, k);
      for (const auto& row : rows) {
        const Bytes entry = sql.record(row);
        const Bytes key = sortKeyOf(entry, k);
        // 99 is not a possible sign, so a call that returned SQLITE_OK without setting the result
        // would show.
        int res = 99;
        ASSERT_EQ(sortKeyCompareToBound(key.data(), static_cast<int>(key.size()), bound.data(),
                                        static_cast<int>(bound.size()), &res),
                  SQLITE_OK);
        EXPECT_EQ(res, sql.compareRecords(k, entry, boundRecord)) << "bound fields " << fields;
      }
    }
  }
  // Bytes that are not whole fields: a bound ending inside a field of the entry cannot be told.
  const Bytes inside = {0x15, 0x01, 0x02, 0x03};
  const Bytes partial = {0x15, 0x01, 0x02};
  int res = 99;
  // The entry goes on after the bound with 03, which is no tag, so the match cannot be placed at a
  // field's end. The other way round the entry is the shorter one and sorts first, whatever the
  // fields are.
  EXPECT_EQ(sortKeyCompareToBound(inside.data(), 4, partial.data(), 3, &res), SQLITE_NOTFOUND);
  EXPECT_EQ(sortKeyCompareToBound(partial.data(), 3, inside.data(), 4, &res), SQLITE_OK);
  EXPECT_EQ(res, -1);
}

// These records are well formed, so the shortcut must answer SQLITE_NOTFOUND, a refusal, and not
// report damage.
TEST_F(SortKeyTest, ShortcutsDeclineWhatTheyCannotEncode) {
  unsigned char local[SORT_KEY_INT_RECORD_LOCAL_BYTES];
  int length = 0;
  struct Case {
    const char* name;
    std::vector<V> row;
    std::vector<FieldOrder> order;
    int limit;
  };
  // kMaxInt takes 18 bytes, so eight fields need 144 and are refused, while seven with 126 pass
  // below. The 110 in the case name is therefore no cap on the finished key: six fields reach 108,
  // and the seventh may still go beyond it.
  const std::vector<V> eightInexact(8, V::integerOf(kMaxInt));
  const Case declined[] = {
      {"text field", {V::integerOf(1), V::text("a")}, {}, 0},
      {"descending field", {V::integerOf(1)}, {{true}}, 0},
      {"field beyond the KeyInfo", {V::integerOf(1), V::integerOf(2)}, {{false}}, 0},
      {"fewer fields than the limit", {V::integerOf(1)}, {}, 2},
      {"more than 110 bytes written", eightInexact, {}, 0},
      {"no fields", {}, {}, 0},
  };
  for (const Case& c : declined) {
    const Bytes record = sql.record(c.row);
    KeyInfo* k = c.order.empty() ? nullptr : sql.keyInfo(c.order);
    EXPECT_EQ(sortKeyFromIntRecordLocal(k, record.data(), static_cast<int>(record.size()), c.limit, local, &length),
              SQLITE_NOTFOUND)
        << c.name;
  }
  const std::vector<V> sevenInexact(7, V::integerOf(kMaxInt));
  const Bytes seven = sql.record(sevenInexact);
  ASSERT_EQ(sortKeyFromIntRecordLocal(nullptr, seven.data(), static_cast<int>(seven.size()), 0, local, &length),
            SQLITE_OK);
  EXPECT_EQ(length, 7 * 18);
}

// Three kinds of damage: the last content byte gone, a header size of 9 in a record of 8 bytes,
// and a lone 81, a varint byte whose high bit announces another that does not come. sortKeyEncode
// answers -1 where the buffer encoder answers SQLITE_CORRUPT.
TEST_F(SortKeyTest, MalformedRecordsFailInEveryEncoder) {
  const Bytes good = sql.record({V::integerOf(300), V::text("abc")});  // 03 02 13 01 2C 61 62 63
  const Bytes truncated(good.begin(), good.end() - 1);
  Bytes headerTooLong = good;
  headerTooLong[0] = static_cast<uint8_t>(good.size() + 1);
  for (const Bytes& bad : {truncated, headerTooLong, hex("81")}) {
    EXPECT_EQ(sortKeyEncode(bad.data(), static_cast<int>(bad.size()), nullptr, 0, nullptr), -1) << toHex(bad);
    unsigned char* buffer = nullptr;
    int capacity = 0;
    int length = 0;
    for (int limit : {0, 1, 2}) {
      const int rc = sortKeyFromRecordPrefixCollBuffer(bad.data(), static_cast<int>(bad.size()), limit, nullptr,
                                                       &buffer, &capacity, &length);
      // The first field is intact in the truncated record, so its one-field key is fine.
      if (!(limit == 1 && bad == truncated)) {
        EXPECT_EQ(rc, SQLITE_CORRUPT) << toHex(bad) << " limit " << limit;
      }
    }
    unsigned char local[SORT_KEY_INT_RECORD_LOCAL_BYTES];
    if (bad != hex("81")) {
      // Any refusal will do: both records also declare a text field, which alone makes this
      // shortcut decline.
      EXPECT_NE(sortKeyFromIntRecordLocal(nullptr, bad.data(), static_cast<int>(bad.size()), 0, local, &length),
                SQLITE_OK);
    }
    sqlite3_free(buffer);
  }
  // A null pointer or a zero length is an error, whereas the one-byte record 01, a header that
  // counts only itself, is valid and has an empty key. Callers must keep -1 and 0 apart.
  EXPECT_EQ(sortKeyEncode(nullptr, 5, nullptr, 0, nullptr), -1);
  EXPECT_EQ(sortKeyEncode(good.data(), 0, nullptr, 0, nullptr), -1);
  const Bytes noFields = hex("01");
  EXPECT_EQ(sortKeyEncode(noFields.data(), 1, nullptr, 0, nullptr), 0);
  // A text whose content runs past the end, as a single-field shortcut would meet it.
  const Bytes textPastEnd = hex("02 13 61");
  unsigned char* buffer = nullptr;
  int capacity = 0;
  int length = 0;
  // The header size is 2 and the type 13 hex, or 19, declares a text of (19 - 13) / 2 = 3 bytes,
  // of which only 61 is there.
  EXPECT_EQ(sortKeyFromRecordPrefixCollBuffer(textPastEnd.data(), 3, 0, nullptr, &buffer, &capacity, &length),
            SQLITE_CORRUPT);
  sqlite3_free(buffer);
}

// The steps share one buffer and change the same Mems as they go, so their order matters.
TEST_F(SortKeyTest, ValueEncoderRefusals) {
  unsigned char* buffer = nullptr;
  int capacity = 0;
  int length = 0;
  EXPECT_EQ(sortKeyFromMemPrefixCollBuffer(nullptr, 1, 0, nullptr, &buffer, &capacity, &length), SQLITE_NOTFOUND);
  Mem* values = sql.mems({V::integerOf(1), V::text("abc")});
  EXPECT_EQ(sortKeyFromMemPrefixCollBuffer(values, 0, 0, nullptr, &buffer, &capacity, &length), SQLITE_NOTFOUND);

  values[1].flags = MEM_Undefined;  // untyped: the caller serializes and uses the record encoder
  EXPECT_EQ(sortKeyEncodeMemArray(values, 2, 0, nullptr, nullptr), -3);
  EXPECT_EQ(sortKeyFromMemPrefixCollBuffer(values, 2, 0, nullptr, &buffer, &capacity, &length), SQLITE_NOTFOUND);
  UnpackedRecord unpacked{};
  unpacked.aMem = values;
  unpacked.nField = 2;
  // The untyped value that was just refused is accepted here and gets the key of a NULL.
  ASSERT_EQ(sortKeyFromUnpackedForCount(nullptr, &unpacked, &buffer, &capacity, &length), SQLITE_OK);
  EXPECT_EQ(Bytes(buffer, buffer + length), keyOf({V::integerOf(1), V::null()}));

  unpacked.nField = 0;  // no values: the serializer's empty record gives the empty key
  ASSERT_EQ(sortKeyFromUnpackedForCount(sql.keyInfo({{false}}), &unpacked, &buffer, &capacity, &length), SQLITE_OK);
  EXPECT_EQ(length, 0);

  Mem* text = sql.mems({V::text("abc")});
  text[0].n = -1;
  // A negative length counts as damage: -1 becomes SQLITE_CORRUPT, where the -3 of an untyped
  // value became SQLITE_NOTFOUND.
  EXPECT_EQ(sortKeyEncodeMemArray(text, 1, 0, nullptr, nullptr), -1);
  EXPECT_EQ(sortKeyFromMemPrefixCollBuffer(text, 1, 0, nullptr, &buffer, &capacity, &length), SQLITE_CORRUPT);
  sqlite3_free(buffer);
}

// The Mem starts with a count of three zeros and no bytes behind it. The blob field becomes 45 00
// 01 00 01 00 01 00 00, and the caller's Mem is changed on the way: n goes from 0 to 3 and
// MEM_Zero is cleared.
TEST_F(SortKeyTest, ZeroFilledBlobIsExpandedInPlace) {
  Mem* values = sql.mems({V::integerOf(1), V::null()});
  sqlite3VdbeMemSetZeroBlob(&values[1], 3);
  unsigned char* buffer = nullptr;
  int capacity = 0;
  int length = 0;
  ASSERT_EQ(sortKeyFromMemPrefixCollBuffer(values, 2, 0, nullptr, &buffer, &capacity, &length), SQLITE_OK);
  EXPECT_EQ(Bytes(buffer, buffer + length), keyOf({V::integerOf(1), V::blob(std::string(3, '\0'))}));
  EXPECT_EQ(values[1].n, 3);
  EXPECT_EQ(values[1].flags & (MEM_Zero | MEM_Term), 0);
  sqlite3_free(buffer);
}

// Buffer and capacity may be kept between calls. The first key needs 10 bytes and gets the minimum
// of 64, the blob needs 203 and gets exactly that, and the last small key leaves the capacity
// where it was.
TEST_F(SortKeyTest, BufferIsReusedAndGrownOnlyWhenTooSmall) {
  unsigned char* buffer = nullptr;
  int capacity = 0;
  int length = 0;
  const Bytes small = sql.record({V::integerOf(1)});
  ASSERT_EQ(sortKeyFromRecordPrefixCollBuffer(small.data(), static_cast<int>(small.size()), 0, nullptr, &buffer,
                                              &capacity, &length),
            SQLITE_OK);
  EXPECT_EQ(capacity, 64);
  unsigned char* first = buffer;
  const Bytes large = sql.record({V::blob(std::string(200, 'x'))});
  ASSERT_EQ(sortKeyFromRecordPrefixCollBuffer(large.data(), static_cast<int>(large.size()), 0, nullptr, &buffer,
                                              &capacity, &length),
            SQLITE_OK);
  EXPECT_EQ(length, 203);
  EXPECT_EQ(capacity, 203);
  ASSERT_EQ(sortKeyFromRecordPrefixCollBuffer(small.data(), static_cast<int>(small.size()), 0, nullptr, &buffer,
                                              &capacity, &length),
            SQLITE_OK);
  EXPECT_EQ(capacity, 203);
  EXPECT_NE(first, nullptr);
  sqlite3_free(buffer);
}

// Collations are known by name alone, ASCII case ignored; any other name means plain bytes.
TEST_F(SortKeyTest, CollationsAreKnownByName) {
  // Writable arrays, because CollSeq::zName is a plain char pointer, to which a string literal
  // does not convert in C++.
  char rtrim[] = "rTrim";
  char nocase[] = "NoCase";
  char custom[] = "custom";
  // No compare function is set, and the last object has no name either, so the expected bytes can
  // only come from the names.
  CollSeq rtrimColl{}, nocaseColl{}, customColl{}, unnamedColl{};
  rtrimColl.zName = rtrim;
  nocaseColl.zName = nocase;
  customColl.zName = custom;
  KeyInfo* k = sql.keyInfo({{false}, {false}, {false}, {false}});
  k->aColl[0] = &rtrimColl;
  k->aColl[1] = &nocaseColl;
  k->aColl[2] = &customColl;
  k->aColl[3] = &unnamedColl;
  const Bytes record = sql.record({V::text("A  "), V::text("A  "), V::text("A  "), V::text("A  ")});
  EXPECT_EQ(toHex(sortKeyOf(record, k)), "35 41 00 00 35 61 20 20 00 00 35 41 20 20 00 00 35 41 20 20 00 00");
  EXPECT_TRUE(keyInfoHasLossyCollation(k));
  // Lossy means that different texts can share a key, as A and a do under NOCASE. The custom and
  // unnamed collations left here write the bytes unchanged.
  k->aColl[0] = k->aColl[1] = &customColl;
  EXPECT_FALSE(keyInfoHasLossyCollation(k));
}

TEST_F(SortKeyTest, Predicates) {
  EXPECT_FALSE(keyInfoHasLossyCollation(nullptr));
  EXPECT_FALSE(keyInfoHasLossyCollation(sql.keyInfo({{false}, {true, "BINARY"}})));
  EXPECT_TRUE(keyInfoHasLossyCollation(sql.keyInfo({{false}, {false, "nocase"}})));
  EXPECT_TRUE(keyInfoHasLossyCollation(sql.keyInfo({{true, "RTRIM"}})));

  // Integer 0 and REAL 0.0 have the same key, so a key alone does not tell which type was stored.
  // A limit of 1 stops at the integer, before the REAL is seen.
  const Bytes withReal = sql.record({V::integerOf(1), V::realOf(2.5)});
  EXPECT_TRUE(sortKeyRecordNeedsPayload(withReal.data(), static_cast<int>(withReal.size()), 0));
  EXPECT_FALSE(sortKeyRecordNeedsPayload(withReal.data(), static_cast<int>(withReal.size()), 1));
  EXPECT_FALSE(sortKeyRecordNeedsPayload(nullptr, 0, 0));
  Bytes broken = withReal;
  // The header now claims 127 bytes in a record of 11. The answer is false, as for a null record,
  // so false does not prove a record well formed.
  broken[0] = 0x7F;
  EXPECT_FALSE(sortKeyRecordNeedsPayload(broken.data(), static_cast<int>(broken.size()), 0));

  // Count and list together fix the set: eight bytes answer true, and the list names eight, the
  // four tags and their inverses, such as 05 and FA. 00 and 80 must stay out, as they follow a
  // number's double.
  int starts = 0;
  for (int b = 0; b < 256; b++) starts += sortKeyByteStartsField(static_cast<unsigned char>(b));
  EXPECT_EQ(starts, 8);
  for (uint8_t tag : {0x05, 0x15, 0x35, 0x45, 0xBA, 0xCA, 0xEA, 0xFA}) EXPECT_TRUE(sortKeyByteStartsField(tag));
  EXPECT_FALSE(sortKeyByteStartsField(0x00));
  EXPECT_FALSE(sortKeyByteStartsField(0x80));
}

}  // namespace
}  // namespace sortkeytest
