// The stored conflicts blob: what is written reads back the same, every malformed blob is refused,
// and the in-memory conflict lists keep one entry per table and object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoding/little_endian.h"
#include "objects/conflicts_blob.h"
#include "sqlite3.h"

namespace {

// An empty string becomes a null pointer, so an absent value is null with length 0, the same shape
// RoundTrip expects from the reader. The copy is handed on to a conflict list, which
// freeConflictTables releases.
uint8_t* copyOf(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  auto* out = static_cast<uint8_t*>(sqlite3_malloc(static_cast<int>(bytes.size())));
  std::memcpy(out, bytes.data(), bytes.size());
  return out;
}

// The initialisers are positional and must follow the field order of ConflictRow: the integer key,
// then a pointer and its length for key, base, ours and theirs.
ConflictRow row(const std::string& key, int64_t intKey, const std::string& base, const std::string& ours,
                const std::string& theirs) {
  return ConflictRow{intKey,
                     copyOf(key),
                     static_cast<int32_t>(key.size()),
                     copyOf(base),
                     static_cast<int32_t>(base.size()),
                     copyOf(ours),
                     static_cast<int32_t>(ours.size()),
                     copyOf(theirs),
                     static_cast<int32_t>(theirs.size())};
}

// Tests the length first, because a value of length 0 may come with a null pointer.
std::string text(const uint8_t* bytes, int32_t length) {
  return length > 0 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)) : "";
}

// Owns a conflict list for one test. It starts as null and 0, so a list that a refused read never
// filled can be destroyed as well.
struct Tables {
  ConflictTable* tables = nullptr;
  int32_t count = 0;
  ~Tables() { freeConflictTables(tables, count); }
};

// Copies the blob into a vector and frees the original at once, so callers can patch, cut or
// extend the bytes without tracking the allocation.
std::vector<uint8_t> encode(const Tables& t) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  EXPECT_EQ(encodeConflictsBlob(t.tables, t.count, &blob, &length), SQLITE_OK);
  std::vector<uint8_t> out(blob, blob + length);
  sqlite3_free(blob);
  return out;
}

int decode(const std::vector<uint8_t>& blob, Tables* out) {
  return deserializeAllConflicts(blob.data(), static_cast<int32_t>(blob.size()), &out->tables, &out->count);
}

// Builds one table with data conflicts and one with a schema conflict. The rows cover an integer
// key, a byte key, a missing base and a missing theirs. "tags" must stay the last entry and the
// row before it must end in an empty theirs: MalformedBlobsAreCorrupt counts back from the end of
// the blob on that basis.
Tables sample() {
  Tables t;
  auto* rows = static_cast<ConflictRow*>(sqlite3_malloc(3 * sizeof(ConflictRow)));
  rows[0] = row("", 7, "base", "ours", "theirs");
  rows[1] = row("", 8, "", "added-ours", "added-theirs");  // both sides added the key
  rows[2] = row("key", 0, "base", "ours", "");             // theirs deleted it
  EXPECT_EQ(appendConflictTable(&t.tables, &t.count, "notes", 3, rows), SQLITE_OK);
  int added = 0;
  EXPECT_EQ(appendSchemaConflict(&t.tables, &t.count, "tags", "tags", &added), SQLITE_OK);
  EXPECT_EQ(added, 1);
  return t;
}

TEST(ConflictsBlob, RoundTrip) {
  const Tables written = sample();
  Tables read;
  ASSERT_EQ(decode(encode(written), &read), SQLITE_OK);
  ASSERT_EQ(read.count, 2);
  EXPECT_STREQ(read.tables[0].name, "notes");
  ASSERT_EQ(read.tables[0].rowCount, 3);
  const ConflictRow& first = read.tables[0].rows[0];
  EXPECT_EQ(first.intKey, 7);
  EXPECT_EQ(first.key, nullptr);
  EXPECT_EQ(text(first.theirs, first.theirsLength), "theirs");
  const ConflictRow& added = read.tables[0].rows[1];
  EXPECT_EQ(added.base, nullptr);
  EXPECT_EQ(added.baseLength, 0);
  const ConflictRow& deleted = read.tables[0].rows[2];
  EXPECT_EQ(text(deleted.key, deleted.keyLength), "key");
  EXPECT_EQ(deleted.theirsLength, 0);
  EXPECT_STREQ(read.tables[1].name, "tags");
  EXPECT_EQ(read.tables[1].rowCount, 0);  // a schema conflict survives as an entry without rows
  // Equal encodings also cover the fields not compared one by one above.
  EXPECT_EQ(encode(read), encode(written));
}

TEST(ConflictsBlob, SixBytesAreAnEmptyList) {
  Tables read;
  EXPECT_EQ(decode({'V', 'K', 'C', 0x01, 0, 0}, &read), SQLITE_OK);
  EXPECT_EQ(read.count, 0);
}

TEST(ConflictsBlob, MalformedBlobsAreCorrupt) {
  const std::vector<uint8_t> good = encode(sample());
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
  };
  std::vector<Case> cases;
  // Five bytes, one fewer than the smallest valid blob: three tag bytes, a version byte and a
  // two-byte table count.
  cases.push_back({"short", {'V', 'K', 'C', 0x01, 0}});
  cases.push_back({"wrong tag", {'V', 'K', 'X', 0x01, 0, 0}});
  cases.push_back({"wrong version", {'V', 'K', 'C', 0x02, 0, 0}});
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  cases.push_back({"one trailing byte", trailing});
  cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  // The last row's theirs length (0) claims one byte that is not there.
  std::vector<uint8_t> longer = good;
  // The terms run backwards from the end: 4 + 4 + 2 bytes belong to the "tags" entry, and the last
  // 4 are the length field itself. The field so starts 14 bytes before the end, and no bytes of
  // theirs follow it because that value is empty.
  const size_t lastTheirs = good.size() - 4 /*tags row count*/ - 4 /*"tags"*/ - 2 /*name length*/ - 4;
  // With length 1 the row takes the low byte of the next name length. The bytes 04 00 't' then
  // give a name length of 0x7400, or 29696, with only 7 bytes left.
  encodeFixed32(longer.data() + lastTheirs, 1);
  cases.push_back({"a length one byte past the end", longer});
  std::vector<uint8_t> topBit = good;
  // Read as a signed 32-bit number this is -2147483648, which a plain "greater than the bytes
  // left" test would let through.
  encodeFixed32(topBit.data() + lastTheirs, 0x80000000u);
  cases.push_back({"a length with the top bit set", topBit});
  // One table named "t" that claims 0x7fffffff rows, with no byte after the row count.
  std::vector<uint8_t> manyRows = {'V', 'K', 'C', 0x01, 1, 0, 1, 0, 't', 0xff, 0xff, 0xff, 0x7f};
  cases.push_back({"a row count larger than the bytes left", manyRows});
  for (const Case& c : cases) {
    Tables read;
    EXPECT_EQ(decode(c.blob, &read), SQLITE_CORRUPT) << c.name;
    // A refused blob must hand back no list, not even the entries read before the bad one.
    EXPECT_EQ(read.tables, nullptr) << c.name;
  }
}

TEST(ConflictsBlob, WriterRefusesWhatTheFormatCannotHold) {
  Tables t;
  // The name length is stored in two bytes, so 65535 is the longest that fits. Appending 70000
  // characters in memory still works; the limit applies when the list is written.
  std::string longName(70000, 'n');
  ASSERT_EQ(appendConflictTable(&t.tables, &t.count, longName.c_str(), 0, nullptr), SQLITE_OK);
  uint8_t* blob = nullptr;
  int32_t length = 0;
  EXPECT_EQ(encodeConflictsBlob(t.tables, t.count, &blob, &length), SQLITE_TOOBIG);
  Tables inconsistent;
  auto* rows = static_cast<ConflictRow*>(sqlite3_malloc(sizeof(ConflictRow)));
  rows[0] = ConflictRow{};
  rows[0].oursLength = 3;  // a length without bytes
  ASSERT_EQ(appendConflictTable(&inconsistent.tables, &inconsistent.count, "t", 1, rows), SQLITE_OK);
  EXPECT_EQ(encodeConflictsBlob(inconsistent.tables, inconsistent.count, &blob, &length), SQLITE_CORRUPT);
  inconsistent.tables[0].rows[0].oursLength = 0;
  // Neither refused write handed out a buffer, so there is nothing to free.
  EXPECT_EQ(blob, nullptr);
}

// Table and object names match without regard to case. The second call repeats the first in
// capitals: it succeeds but reports added as 0. The third names a new object of the same table,
// which gives one entry with two objects.
TEST(ConflictLists, SchemaConflictsKeepOneEntryAndOneObjectPerName) {
  Tables t;
  int added = 0;
  ASSERT_EQ(appendSchemaConflict(&t.tables, &t.count, "Notes", "by_title", &added), SQLITE_OK);
  EXPECT_EQ(added, 1);
  ASSERT_EQ(appendSchemaConflict(&t.tables, &t.count, "NOTES", "BY_TITLE", &added), SQLITE_OK);
  EXPECT_EQ(added, 0);
  ASSERT_EQ(appendSchemaConflict(&t.tables, &t.count, "notes", "notes_view", &added), SQLITE_OK);
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.tables[0].objectCount, 2);
  EXPECT_TRUE(hasSchemaConflictObject(t.tables, t.count, "By_Title"));
  EXPECT_FALSE(hasSchemaConflictObject(t.tables, t.count, "other"));
}

}  // namespace
