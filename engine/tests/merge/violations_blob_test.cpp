// The constraint-violations blob, the JSON texts of violation info, and the scanners that read
// CHECK clauses and partial-index predicates out of CREATE texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merge/conflict_rowid.h"
#include "merge/violation_detectors.h"
#include "merge/violation_info.h"
#include "merge/violations_blob.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns the table array that the append and read functions store through its fields, so a failed
// ASSERT that leaves a test early still frees it. Pass it by reference or pointer: a plain copy
// would free the same array twice.
struct OwnedSet {
  ViolationTable* tables = nullptr;
  int32_t count = 0;
  ~OwnedSet() { freeViolationTables(tables, count); }
};

// Copies the blob into a vector before giving the buffer back to sqlite3_free. If encoding fails,
// the null blob and length 0 turn into an empty vector and the test goes on.
Bytes encode(const OwnedSet& set) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  EXPECT_EQ(encodeViolationsBlob(set.tables, set.count, &blob, &length), SQLITE_OK);
  Bytes out(blob, blob + length);
  sqlite3_free(blob);
  return out;
}

// Key and record go in with their lengths, so they may hold zero bytes, while info is a C string
// or null. The ASSERT returns from this helper only, not from the calling test.
void append(OwnedSet* set, const char* table, uint8_t type, int64_t rowid, const std::string& key,
            const std::string& record, const char* info) {
  ASSERT_EQ(cvAppendRow(&set->tables, &set->count, table, type, rowid, reinterpret_cast<const uint8_t*>(key.data()),
                        static_cast<int32_t>(key.size()), reinterpret_cast<const uint8_t*>(record.data()),
                        static_cast<int32_t>(record.size()), info),
            SQLITE_OK);
}

TEST(ViolationsBlob, RoundTripKeepsTablesRowsAndAbsentInfo) {
  OwnedSet set;
  // The explicit length 8 keeps the six zero bytes between 0x80 and 0x07; without it the string
  // would end at the first of them.
  append(&set, "t", kViolationForeignKey, 7, std::string("\x80\0\0\0\0\0\0\x07", 8), "\x02\x01\x07", "{\"a\": 1}");
  append(&set, "T", kViolationNotNull, 0, "key", "", nullptr);
  append(&set, "t", kViolationCheck, 9, "k9", "r9", "");
  // Names that differ only in case are two tables; the set keeps the order of first appends.
  ASSERT_EQ(set.count, 2);
  const Bytes blob = encode(set);
  // Guards the four-byte comparison that follows. The header takes 6 bytes: the four of the tag
  // and version, then the table count.
  ASSERT_GE(blob.size(), 6u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), std::string("VKV\x01"));
  OwnedSet back;
  ASSERT_EQ(deserializeAllViolations(blob.data(), static_cast<int32_t>(blob.size()), &back.tables, &back.count),
            SQLITE_OK);
  ASSERT_EQ(back.count, 2);
  EXPECT_STREQ(back.tables[0].name, "t");
  ASSERT_EQ(back.tables[0].rowCount, 2);
  EXPECT_EQ(back.tables[0].rows[0].intKey, 7);
  EXPECT_EQ(back.tables[0].rows[0].keyLength, 8);
  EXPECT_STREQ(back.tables[0].rows[0].info, "{\"a\": 1}");
  // An empty info is stored with length 0 and reads back absent, as no info does.
  EXPECT_EQ(back.tables[0].rows[1].info, nullptr);
  EXPECT_EQ(back.tables[1].rows[0].info, nullptr);
  EXPECT_EQ(back.tables[1].rows[0].recordLength, 0);
  EXPECT_EQ(back.tables[1].rows[0].record, nullptr);
  // Holds although one row went in with an empty info and came back with none: both are written as
  // length 0, so encoding what was read gives the same bytes.
  EXPECT_EQ(encode(back), blob);
  // The row id covers the type and the info: the same key with another type is another row.
  EXPECT_NE(cvrViolationRowid(set.tables[0].rows[0]), cvrViolationRowid(set.tables[0].rows[1]));
  EXPECT_EQ(cvrViolationRowid(set.tables[0].rows[0]), cvrViolationRowid(back.tables[0].rows[0]));
}

TEST(ViolationsBlob, MalformedBlobsAreCorrupt) {
  OwnedSet set;
  append(&set, "t", kViolationUniqueIndex, 1, "k", "r", "i");
  const Bytes good = encode(set);
  // Offsets: header 6, name length 2, name 1, count 4, type 1, key length at 14.
  struct Case {
    const char* name;
    Bytes blob;
  };
  std::vector<Case> cases;
  Bytes trailing = good;
  trailing.push_back(0);
  cases.push_back({"one trailing byte", trailing});
  Bytes truncated(good.begin(), good.end() - 1);
  cases.push_back({"truncated", truncated});
  Bytes countTooLarge = good;
  // The row count starts at 6 + 2 + 1 = 9. With the low byte first, which the top-bit case below
  // relies on too, 1 becomes 64 rows, far more than the few bytes left can hold.
  countTooLarge[9] = 0x40;
  cases.push_back({"row count above the bytes left", countTooLarge});
  Bytes topBit = good;
  topBit[17] = 0x80;
  cases.push_back({"a length with its top bit set", topBit});
  Bytes conflictsTag = good;
  conflictsTag[2] = 'C';
  cases.push_back({"the conflicts tag", conflictsTag});
  // Five bytes, one less than the header needs.
  cases.push_back({"short", Bytes{'V', 'K', 'V', 1, 0}});
  for (const Case& c : cases) {
    // A fresh set for each case, so that tables starts as null and the second check shows that a
    // refused blob leaves no half-read tables behind.
    OwnedSet back;
    EXPECT_EQ(deserializeAllViolations(c.blob.data(), static_cast<int32_t>(c.blob.size()), &back.tables, &back.count),
              SQLITE_CORRUPT)
        << c.name;
    EXPECT_EQ(back.tables, nullptr) << c.name;
  }
  OwnedSet empty;
  // A header alone with a table count of 0 is a valid blob and reads as no tables.
  const Bytes none{'V', 'K', 'V', 1, 0, 0};
  EXPECT_EQ(deserializeAllViolations(none.data(), 6, &empty.tables, &empty.count), SQLITE_OK);
  EXPECT_EQ(empty.count, 0);
}

TEST(ViolationsBlob, WriterRefusesInconsistentRows) {
  OwnedSet set;
  append(&set, "t", 1, 1, "k", "r", nullptr);
  uint8_t* blob = nullptr;
  int32_t length = 0;
  set.tables[0].rows[0].keyLength = -1;
  EXPECT_EQ(encodeViolationsBlob(set.tables, set.count, &blob, &length), SQLITE_CORRUPT);
  set.tables[0].rows[0].keyLength = 1;
  set.tables[0].rowCount = -1;
  EXPECT_EQ(encodeViolationsBlob(set.tables, set.count, &blob, &length), SQLITE_TOOBIG);
  // Put back before the set goes out of scope, since its destructor hands this table to
  // freeViolationTables.
  set.tables[0].rowCount = 1;
  EXPECT_EQ(blob, nullptr);
}

// sqlite3_str_finish gives null for an empty text, which std::string cannot take. A JSON string
// has at least its two quotes, so the result here is not empty.
std::string json(const char* text) {
  sqlite3_str* out = sqlite3_str_new(nullptr);
  vaskmereAppendJsonString(out, text);
  char* finished = sqlite3_str_finish(out);
  std::string result = finished;
  sqlite3_free(finished);
  return result;
}

TEST(ViolationInfo, NamesAndExpressionsAreJsonStrings) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"pid", "\"pid\""},
      {"kind IN (\"a\",\"b\")", "\"kind IN (\\\"a\\\",\\\"b\\\")\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\ttab\x01", "\"line\\nbreak\\ttab\\u0001\""},
      {"x > 'it''s'", "\"x > 'it''s'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json(c.text), c.expected) << c.text;
}

TEST(CheckClauses, NamesAndExpressionsAsWritten) {
  const struct {
    const char* sql;
    // Pairs of name and expression, both as written, so a quoted name keeps its quotes. A
    // constraint name carries past NOT NULL to a CHECK on the same column but ends at the comma:
    // "nn" names the CHECK in the second case and not in the third. A parenthesis inside a string
    // or a quoted name closes nothing, and CHECK counts only as a whole unquoted word.
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"CREATE TABLE t(a INT CHECK (a > 0), b INT, CONSTRAINT pos CHECK(b > 0))", {{"", "a > 0"}, {"pos", "b > 0"}}},
      {"CREATE TABLE t(x INT CONSTRAINT nn NOT NULL CHECK (x > 0))", {{"nn", "x > 0"}}},
      {"CREATE TABLE t(x INT CONSTRAINT nn NOT NULL, y CHECK (y > 0))", {{"", "y > 0"}}},
      {"CREATE TABLE t(x CONSTRAINT \"q n\" CHECK(x <> ')'))", {{"\"q n\"", "x <> ')'"}}},
      {"CREATE TABLE t(x CONSTRAINT \"q\" CHECK(x > 0))", {{"\"q\"", "x > 0"}}},
      {"CREATE TABLE t(\"check\" INT, x CHECK (\")\" = x))", {{"", "\")\" = x"}}},
      {"CREATE TABLE t(check_date TEXT, recheck INT)", {}},
      {"CREATE TABLE t(kind TEXT CHECK(kind IN (\"a\",\"b\")))", {{"", "kind IN (\"a\",\"b\")"}}},
  };
  for (const auto& c : cases) {
    std::vector<CheckClause> clauses;
    ASSERT_EQ(scanCheckClauses(c.sql, &clauses), SQLITE_OK) << c.sql;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& clause : clauses) got.emplace_back(clause.name, clause.expression);
    EXPECT_EQ(got, c.expected) << c.sql;
  }
  std::vector<CheckClause> clauses;
  // The one closing parenthesis ends "(1", so the CHECK itself stays open. The scanner reports an
  // error for this instead of taking the rest of the text as the expression.
  EXPECT_EQ(scanCheckClauses("CREATE TABLE t(x CHECK (x > (1)", &clauses), SQLITE_CORRUPT);
  EXPECT_EQ(scanCheckClauses("CREATE TABLE t(x CHECK (", &clauses), SQLITE_CORRUPT);
}

}  // namespace
