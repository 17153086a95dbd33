// The catalog blob: reading the three kinds, the identity hash behind the schema cookie, lookups by
// name and number, the 'F' writer and the patch of a data-only commit.
#include "btree/catalog_blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog_test_support.h"
#include "chunkstore/hashing/blake3_oneshot.h"
#include "sqlite3.h"

namespace {

using catalog_test::BlobEntry;
using catalog_test::blobOf;
using catalog_test::Bytes;
using catalog_test::filled;

// A catalog installed from a blob, freed at the end of the test.
struct Installed {
  TableCatalog catalog{};
  // This and the values from 1000 up are markers: a slot that still holds its marker after an
  // install was not written.
  uint32_t nextTable = 77;
  uint32_t meta[16];
  Installed() {
    for (uint32_t i = 0; i < 16; i++) meta[i] = 1000 + i;
  }
  ~Installed() { catFree(&catalog); }
  int install(const Bytes& blob) {
    return catalogBlobInstall(blob.data(), int64_t(blob.size()), &catalog, &nextTable, meta);
  }
};

// Uses the reader that computes only the cookie, so a test can compare it with the one an install
// puts in meta slot 1.
uint32_t cookieOf(const Bytes& blob) {
  uint32_t cookie = 0;
  EXPECT_EQ(catalogBlobSchemaCookie(blob.data(), int64_t(blob.size()), &cookie), SQLITE_OK);
  return cookie;
}

// Each row gives number, flags, root, schema hash, type, name and table name. The numbers run 1,
// 2, 3 in order, and tests rely on that to find the row for a number at index number - 1.
const std::vector<BlobEntry> kNotesCatalog = {
    {1, 1, filled(0x11), {}, "catalog", "sqlite_master", ""},
    {2, 1, filled(0x22), filled(0xA2), "table", "notes", ""},
    {3, 2, filled(0x33), filled(0xA3), "index", "notes_by_date", "notes"},
};

TEST(CatalogBlobRead, EmptyTypedCatalogIsExactlyItsHeader) {
  // The kind byte and a four-byte count are followed by the user version 7 and the application id
  // 9, little-endian, 13 bytes in all. They land in meta slots 6 and 8.
  const Bytes blob = {'F', 0, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0};
  Installed s;
  ASSERT_EQ(s.install(blob), SQLITE_OK);
  EXPECT_EQ(s.catalog.count, 0);
  // The next number is the highest one in the blob plus 1, and without entries that is 0 + 1.
  EXPECT_EQ(s.nextTable, 1u);
  EXPECT_EQ(s.meta[4], 0u);
  EXPECT_EQ(s.meta[6], 7u);
  EXPECT_EQ(s.meta[8], 9u);
}

// The shortest header depends on the kind: 5 bytes for 'D' and 'E', but 13 for 'F' with its two
// extra words, so 12 bytes of 'F' are one too few. A count of 1 with no entry behind it is refused
// too.
TEST(CatalogBlobRead, MalformedHeadersAreCorrupt) {
  struct Case {
    const char* what;
    Bytes blob;
    int expected;
  } cases[] = {
      {"empty", {}, SQLITE_CORRUPT},
      {"four bytes", {'D', 0, 0, 0}, SQLITE_CORRUPT},
      {"unknown kind", {'G', 0, 0, 0, 0}, SQLITE_CORRUPT},
      {"12-byte F", {'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SQLITE_CORRUPT},
      {"5-byte D", {'D', 0, 0, 0, 0}, SQLITE_OK},
      {"5-byte E", {'E', 0, 0, 0, 0}, SQLITE_OK},
      {"count beyond the entries", {'E', 1, 0, 0, 0}, SQLITE_CORRUPT},
  };
  for (const Case& c : cases) {
    Installed s;
    EXPECT_EQ(s.install(c.blob), c.expected) << c.what;
  }
}

TEST(CatalogBlobRead, TypedEntriesInstallSortedWithTableRootsNamed) {
  // Blob order is free, but lookups need the catalog sorted by number, so the install has to turn
  // 3, 1, 2 into 1, 2, 3.
  std::vector<BlobEntry> shuffled = {kNotesCatalog[2], kNotesCatalog[0], kNotesCatalog[1]};
  Installed s;
  ASSERT_EQ(s.install(blobOf('F', shuffled, 5, 6)), SQLITE_OK);
  ASSERT_EQ(s.catalog.count, 3);
  for (int i = 0; i < 3; i++) {
    const TableEntry& e = s.catalog.entries[i];
    const BlobEntry& want = kNotesCatalog[i];
    EXPECT_EQ(e.tableNumber, want.number);
    EXPECT_EQ(e.flags, want.flags);
    EXPECT_TRUE(e.root == want.root);
    EXPECT_TRUE(e.schemaHash == want.schemaHash);
    // The type string settles for every entry of this kind whether it is a table root, even where
    // the answer is no.
    EXPECT_EQ(e.tableRootKnown, 1);
    EXPECT_EQ(e.pending, nullptr);
  }
  EXPECT_EQ(s.catalog.entries[0].name, nullptr) << "the schema table is no table root";
  ASSERT_NE(s.catalog.entries[1].name, nullptr);
  EXPECT_STREQ(s.catalog.entries[1].name, "notes");
  EXPECT_EQ(s.catalog.entries[1].tableRoot, 1);
  EXPECT_EQ(s.catalog.entries[2].name, nullptr) << "an index keeps no name";
  EXPECT_EQ(s.catalog.entries[2].tableRoot, 0);
  EXPECT_EQ(s.nextTable, 4u);
}

// Kind 'D' yields a name but no usable type, so the name is kept even for an index and
// tableRootKnown stays 0. The next number is 5, one past the highest, although 2 and 3 are unused.
TEST(CatalogBlobRead, NamedKindLeavesTheTableRootQuestionOpen) {
  const Bytes blob = blobOf('D', {{1, 1, filled(1), {}, "", "", ""}, {4, 2, filled(4), {}, "", "notes_by_date", ""}});
  Installed s;
  ASSERT_EQ(s.install(blob), SQLITE_OK);
  ASSERT_EQ(s.catalog.count, 2);
  EXPECT_EQ(s.catalog.entries[0].name, nullptr);
  ASSERT_NE(s.catalog.entries[1].name, nullptr);
  EXPECT_STREQ(s.catalog.entries[1].name, "notes_by_date");
  EXPECT_EQ(s.catalog.entries[1].tableRootKnown, 0);
  EXPECT_EQ(s.nextTable, 5u);
}

TEST(CatalogBlobRead, MetaValuesFollowTheBlob) {
  for (char kind : {'D', 'E', 'F'}) {
    Installed s;
    ASSERT_EQ(s.install(blobOf(kind, kNotesCatalog, 41, 42)), SQLITE_OK) << kind;
    const bool withMeta = kind == 'F';
    // Slots 3 and 7 keep their markers for every kind. Slots 6 and 8 are written only from an 'F'
    // header, so 'D' and 'E' leave 1006 and 1008 there. Slot 4 is the highest table number, 3, and
    // slot 1 is the cookie.
    const uint32_t expected[16] = {0,  cookieOf(blobOf(kind, kNotesCatalog, 41, 42)), 4, 1003, 3, 1,
                                   withMeta ? 41u : 1006u, 1007, withMeta ? 42u : 1008u, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; i++) EXPECT_EQ(s.meta[i], expected[i]) << kind << " slot " << i;
    EXPECT_EQ(s.meta[1] & 1, 1u);
  }
}

// The fourth entry repeats number 2 and replaces the earlier one whole, with flags, root, schema
// hash and name, so the count stays 3. A lookup by name in the raw blob goes the other way and
// takes the first match.
TEST(CatalogBlobRead, LaterDuplicateNumberWins) {
  std::vector<BlobEntry> entries = kNotesCatalog;
  entries.push_back({2, 2, filled(0x99), filled(0x98), "table", "renamed", ""});
  Installed s;
  ASSERT_EQ(s.install(blobOf('F', entries)), SQLITE_OK);
  ASSERT_EQ(s.catalog.count, 3);
  const TableEntry* e = catFind(&s.catalog, 2);
  EXPECT_EQ(e->flags, 2);
  EXPECT_TRUE(e->root == filled(0x99));
  EXPECT_TRUE(e->schemaHash == filled(0x98));
  EXPECT_STREQ(e->name, "renamed");
}

// A blob has to be read to its end before anything is replaced. Both bad blobs start with valid
// entries and go wrong only at the last byte, so an install that wrote as it read would leave
// traces in the count, the next number or the meta values.
TEST(CatalogBlobRead, FailureLeavesTheInstalledCatalogUntouched) {
  Installed s;
  ASSERT_EQ(s.install(blobOf('F', kNotesCatalog, 1, 2)), SQLITE_OK);
  const uint32_t cookie = s.meta[1];
  Bytes truncated = blobOf('F', {kNotesCatalog[0], kNotesCatalog[1]});
  truncated.pop_back();
  Bytes trailing = blobOf('F', {kNotesCatalog[0]});
  trailing.push_back(0);
  for (const Bytes& bad : {truncated, trailing}) {
    EXPECT_EQ(s.install(bad), SQLITE_CORRUPT);
    EXPECT_EQ(s.catalog.count, 3);
    EXPECT_EQ(s.nextTable, 4u);
    EXPECT_EQ(s.meta[1], cookie);
    EXPECT_EQ(s.meta[6], 1u);
  }
}

// The identity hash as documented: kind, count, then per entry number, flags, the root only for
// tables 0 and 1, schema hash and the string section; the 'F' header words are left out.
TEST(CatalogBlobIdentity, CookieIsTheNormalizedHashWithBitZeroSet) {
  // Kind and count only: the user version and application id that follow in a real 'F' header are
  // not hashed.
  Bytes normalized = {'F', 3, 0, 0, 0};
  for (const BlobEntry& e : kNotesCatalog) {
    // A blob with one entry has a 5-byte header, so the entry's number and flags are bytes 5 to 9,
    // its root bytes 10 to 29, and the schema hash and strings run from byte 30 to the end.
    const Bytes one = blobOf('E', {e});
    normalized.insert(normalized.end(), one.begin() + 5, one.begin() + 10);
    // Of the three entries only table 1 adds its root; those of the notes table and its index are
    // skipped.
    if (e.number <= 1) normalized.insert(normalized.end(), one.begin() + 10, one.begin() + 30);
    normalized.insert(normalized.end(), one.begin() + 30, one.end());
  }
  uint8_t hash[20];
  blake3_hash_oneshot(normalized.data(), normalized.size(), hash, sizeof hash);
  // The first four hash bytes are read little-endian and bit 0 is then set, so the cookie is never
  // 0. Bytes 10 20 30 40 in hex give 0x40302010, which becomes 0x40302011.
  const uint32_t expected = (uint32_t(hash[0]) | uint32_t(hash[1]) << 8 | uint32_t(hash[2]) << 16 |
                             uint32_t(hash[3]) << 24) | 1u;
  EXPECT_EQ(cookieOf(blobOf('F', kNotesCatalog, 123, 456)), expected);
}

// SQLite compares the cookie to tell whether a parsed schema still holds. Roots of user tables and
// indexes move with every data change and must not alter it, while the root of table 1 holds the
// schema rows and must.
TEST(CatalogBlobIdentity, ChangesWithSchemaNotWithUserData) {
  const uint32_t base = cookieOf(blobOf('F', kNotesCatalog));
  // Edits a fresh copy of the catalog each time, so every comparison with the base differs in one
  // field only.
  auto changed = [](auto edit) {
    std::vector<BlobEntry> entries = kNotesCatalog;
    edit(entries);
    return cookieOf(blobOf('F', entries));
  };
  EXPECT_EQ(changed([](auto& e) { e[1].root = filled(0x55); }), base) << "user table data";
  EXPECT_EQ(changed([](auto& e) { e[2].root = filled(0x56); }), base) << "index data";
  EXPECT_EQ(cookieOf(blobOf('F', kNotesCatalog, 9, 9)), base) << "header words";
  EXPECT_NE(changed([](auto& e) { e[0].root = filled(0x57); }), base) << "schema table root";
  EXPECT_NE(changed([](auto& e) { e[1].schemaHash = filled(0x58); }), base) << "schema hash";
  EXPECT_NE(changed([](auto& e) { e[1].name = "notez"; }), base) << "name";
  EXPECT_NE(changed([](auto& e) { e[2].flags = 1; }), base) << "flags";
  EXPECT_NE(changed([](auto& e) { e[2].number = 4; }), base) << "number";
}

// With types present only entries of type table match, so the index and the schema table are not
// found by name. Kind 'D' cannot tell them apart and finds the index too. Case matters, and a
// prefix does not match.
TEST(CatalogBlobLookup, ByNameIsExactAndOnlyFindsTables) {
  const Bytes typed = blobOf('F', kNotesCatalog);
  const Bytes named = blobOf('D', kNotesCatalog);
  struct Case {
    const Bytes* blob;
    const char* name;
    int expected;
    uint32_t number;
  } cases[] = {
      {&typed, "notes", SQLITE_OK, 2},
      {&typed, "Notes", SQLITE_NOTFOUND, 0},
      {&typed, "note", SQLITE_NOTFOUND, 0},
      {&typed, "notes_by_date", SQLITE_NOTFOUND, 0},
      {&typed, "sqlite_master", SQLITE_NOTFOUND, 0},
      {&named, "notes_by_date", SQLITE_OK, 3},
  };
  for (const Case& c : cases) {
    CatalogBlobEntry found{};
    EXPECT_EQ(catalogBlobFindByName(c.blob->data(), int64_t(c.blob->size()), c.name, &found), c.expected) << c.name;
    if (c.expected == SQLITE_OK) EXPECT_EQ(found.tableNumber, c.number) << c.name;
  }
}

// Entries 2 and 9 share a name and the earlier one is returned. The scan still goes on to the end,
// so one byte added after the last entry turns the same lookup into corruption.
TEST(CatalogBlobLookup, FirstNameMatchWinsButTheWholeBlobIsChecked) {
  std::vector<BlobEntry> entries = kNotesCatalog;
  entries.push_back({9, 1, filled(9), {}, "table", "notes", ""});
  Bytes blob = blobOf('F', entries);
  CatalogBlobEntry found{};
  ASSERT_EQ(catalogBlobFindByName(blob.data(), int64_t(blob.size()), "notes", &found), SQLITE_OK);
  EXPECT_EQ(found.tableNumber, 2u);
  blob.push_back(0);
  EXPECT_EQ(catalogBlobFindByName(blob.data(), int64_t(blob.size()), "notes", &found), SQLITE_CORRUPT);
}

// This lookup returns at its match and never looks at what follows. The truncated blob therefore
// still serves table 2 and fails only when the cut entry 3 itself is wanted. With a count of 0 no
// entry is read, so the junk behind the header goes unnoticed.
TEST(CatalogBlobLookup, ByNumberStopsAtItsEntry) {
  Bytes trailing = blobOf('F', kNotesCatalog);
  trailing.push_back(0);
  Bytes truncated = blobOf('F', kNotesCatalog);
  truncated.pop_back();
  struct Case {
    const char* what;
    const Bytes blob;
    uint32_t number;
    int expected;
  } cases[] = {
      {"found", blobOf('F', kNotesCatalog), 3, SQLITE_OK},
      {"absent", blobOf('F', kNotesCatalog), 4, SQLITE_NOTFOUND},
      {"number 0", blobOf('F', kNotesCatalog), 0, SQLITE_NOTFOUND},
      {"trailing byte after the match", trailing, 2, SQLITE_OK},
      {"truncated after the match", truncated, 2, SQLITE_OK},
      {"truncated entry is the wanted one", truncated, 3, SQLITE_CORRUPT},
      {"empty catalog with junk", Bytes{'E', 0, 0, 0, 0, 1, 2}, 1, SQLITE_NOTFOUND},
      {"short header", Bytes{'F', 0, 0, 0, 0}, 1, SQLITE_CORRUPT},
  };
  for (const Case& c : cases) {
    CatalogBlobEntry found{};
    EXPECT_EQ(catalogBlobFindByNumber(c.blob.data(), int64_t(c.blob.size()), c.number, &found), c.expected) << c.what;
    if (c.expected == SQLITE_OK) EXPECT_TRUE(std::memcmp(found.root, kNotesCatalog[c.number - 1].root.bytes, 20) == 0);
  }
}

// The lookup by name checks the length even when the count is 0, unlike the one by number, so a
// single extra byte is corruption here.
TEST(CatalogBlobLookup, EmptyCatalogByNameIsNotFoundOnlyWhenExactlyAHeader) {
  const Bytes exact = {'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes longer = exact;
  longer.push_back(1);
  CatalogBlobEntry found{};
  EXPECT_EQ(catalogBlobFindByName(exact.data(), int64_t(exact.size()), "notes", &found), SQLITE_NOTFOUND);
  EXPECT_EQ(catalogBlobFindByName(longer.data(), int64_t(longer.size()), "notes", &found), SQLITE_CORRUPT);
}

// Writes records and returns the blob, failing the test on an error.
Bytes written(std::vector<CatalogEntryRecord> records, uint32_t userVersion = 0, uint32_t applicationId = 0) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  EXPECT_EQ(catalogBlobWrite(records.data(), int32_t(records.size()), userVersion, applicationId, &blob, &length),
            SQLITE_OK);
  // The vector takes its own copy, so the blob from SQLite's allocator can be freed before
  // returning.
  Bytes out(blob, blob + length);
  sqlite3_free(blob);
  return out;
}

TEST(CatalogBlobWrite, EmptyCatalogIsThirteenBytes) {
  // Both words are written with the low byte first: 0x01020304 becomes 04 03 02 01.
  EXPECT_EQ(written({}, 0x01020304, 0xA0B0C0D0),
            (Bytes{'F', 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0}));
}

// Types sort as text: catalog, index, table, unknown. Tables a and b have no table name, so their
// names decide, and the two unknown entries differ only in number, so 6 comes before 7. A null
// table name is written like an empty one.
TEST(CatalogBlobWrite, SortsByTypeTableNameNameThenNumber) {
  const std::vector<CatalogEntryRecord> records = {
      {5, 1, filled(5), filled(0x55), "table", "b", ""},
      {1, 1, filled(1), {}, "catalog", "sqlite_master", ""},
      {4, 2, filled(4), filled(0x44), "index", "a_idx", "b"},
      {3, 1, filled(3), filled(0x33), "table", "a", nullptr},
      {7, 1, filled(7), {}, "unknown", "", ""},
      {6, 1, filled(6), {}, "unknown", "", ""},
  };
  const Bytes expected = blobOf('F',
                                {{1, 1, filled(1), {}, "catalog", "sqlite_master", ""},
                                 {4, 2, filled(4), filled(0x44), "index", "a_idx", "b"},
                                 {3, 1, filled(3), filled(0x33), "table", "a", ""},
                                 {5, 1, filled(5), filled(0x55), "table", "b", ""},
                                 {6, 1, filled(6), {}, "unknown", "", ""},
                                 {7, 1, filled(7), {}, "unknown", "", ""}},
                                8, 9);
  EXPECT_EQ(written(records, 8, 9), expected);
}

// A string's length is stored in 16 bits, so 65535 is the longest that fits; 65536 would wrap to 0
// and make the blob unreadable.
TEST(CatalogBlobWrite, StringsLongerThanTheirLengthFieldAreRefused) {
  const std::string longest(65535, 'n');
  const std::string tooLong(65536, 'n');
  struct Case {
    const char* what;
    CatalogEntryRecord record;
    int expected;
  } cases[] = {
      {"longest name", {2, 1, {}, {}, "table", longest.c_str(), ""}, SQLITE_OK},
      {"type", {2, 1, {}, {}, tooLong.c_str(), "t", ""}, SQLITE_TOOBIG},
      {"name", {2, 1, {}, {}, "table", tooLong.c_str(), ""}, SQLITE_TOOBIG},
      {"tbl_name", {2, 2, {}, {}, "index", "i", tooLong.c_str()}, SQLITE_TOOBIG},
  };
  for (Case& c : cases) {
    // Starts as a pointer that is neither null nor valid, so the checks below prove that a refusal
    // clears both outputs.
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    int32_t length = -1;
    EXPECT_EQ(catalogBlobWrite(&c.record, 1, 0, 0, &blob, &length), c.expected) << c.what;
    if (c.expected != SQLITE_OK) {
      EXPECT_EQ(blob, nullptr) << c.what;
      EXPECT_EQ(length, 0) << c.what;
    }
    // Frees only what a success handed out; the marker pointer must never reach sqlite3_free.
    sqlite3_free(c.expected == SQLITE_OK ? blob : nullptr);
  }
}

TEST(CatalogBlobWrite, WrittenBlobInstallsBack) {
  // The records are given as 2, 1 and read back as 1, 2, so entry 1 below is the notes table.
  const Bytes blob = written({{2, 1, filled(2), filled(0x22), "table", "notes", ""},
                              {1, 1, filled(1), {}, "catalog", "sqlite_master", ""}},
                             3, 4);
  Installed s;
  ASSERT_EQ(s.install(blob), SQLITE_OK);
  ASSERT_EQ(s.catalog.count, 2);
  EXPECT_STREQ(s.catalog.entries[1].name, "notes");
  EXPECT_TRUE(s.catalog.entries[1].schemaHash == filled(0x22));
  EXPECT_EQ(s.meta[6], 3u);
  EXPECT_EQ(s.meta[8], 4u);
}

// A catalog as the btree holds it after a data-only transaction: the base's entries with new roots.
struct LiveCatalog {
  Installed s;
  explicit LiveCatalog(const Bytes& base) { EXPECT_EQ(s.install(base), SQLITE_OK); }
  // Null for a number the catalog lacks, so tests ask only for numbers the base holds.
  TableEntry* at(uint32_t number) { return catFind(&s.catalog, number); }
};

Bytes patched(const Bytes& base, const TableCatalog* catalog, bool schemaWritten, int* rc) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  *rc = catalogBlobPatchRoots(base.data(), int64_t(base.size()), catalog, schemaWritten, 70, 80, &blob, &length);
  // When the patch is refused the pointer stays null and the length 0, so the result is an empty
  // vector, which callers check for.
  Bytes out(blob, blob + length);
  sqlite3_free(blob);
  return out;
}

// The live catalog is sorted by number, but the patch keeps the base's order 3, 1, 2, so roots
// have to be matched by number and not by position. The header words change from 1 and 2 to 70 and
// 80 in both rounds.
TEST(CatalogBlobPatch, DataOnlyChangeKeepsTheBaseOrderWithNewRoots) {
  const std::vector<BlobEntry> base = {kNotesCatalog[2], kNotesCatalog[0], kNotesCatalog[1]};
  const Bytes baseBlob = blobOf('F', base, 1, 2);
  LiveCatalog live(baseBlob);
  live.at(1)->root = filled(0xE1);
  live.at(2)->root = filled(0xE2);
  live.at(3)->root = filled(0xE3);
  for (bool schemaWritten : {false, true}) {
    std::vector<BlobEntry> want = base;
    want[0].root = filled(0xE3);
    want[2].root = filled(0xE2);
    // The root of table 1 is replaced only when the schema table was written; otherwise the base's
    // root stays although the live one differs.
    if (schemaWritten) want[1].root = filled(0xE1);
    int rc;
    EXPECT_EQ(patched(baseBlob, &live.s.catalog, schemaWritten, &rc), blobOf('F', want, 70, 80));
    EXPECT_EQ(rc, SQLITE_OK);
  }
}

// A patch only swaps roots and header words in place. Whatever would need other bytes to change is
// answered with SQLITE_NOTFOUND and no blob, which is a refusal and not a failure.
TEST(CatalogBlobPatch, DeclinesWhatOnlyTheFullWriterCanWrite) {
  const Bytes base = blobOf('F', kNotesCatalog);
  Bytes trailing = base;
  trailing.push_back(0);
  struct Case {
    const char* what;
    Bytes blob;
    void (*edit)(TableCatalog*);
  } cases[] = {
      {"kind E", blobOf('E', kNotesCatalog), [](TableCatalog*) {}},
      {"kind D", blobOf('D', kNotesCatalog), [](TableCatalog*) {}},
      {"trailing byte", trailing, [](TableCatalog*) {}},
      {"short header", Bytes{'F', 3, 0, 0, 0}, [](TableCatalog*) {}},
      {"schema hash changed", base, [](TableCatalog* c) { catFind(c, 2)->schemaHash = filled(1); }},
      {"table added", base, [](TableCatalog* c) { catAdd(c, 4, 1); }},
      {"table replaced", base,
       [](TableCatalog* c) {
         // Removing one table and adding another keeps the count at 3, so comparing counts would
         // miss it; the numbers have to be matched as well.
         catRemove(c, 3);
         catAdd(c, 4, 2);
       }},
  };
  for (const Case& c : cases) {
    // The live catalog always comes from the good base, so each case differs from a patchable one
    // by either its blob or its edit.
    LiveCatalog live(base);
    c.edit(&live.s.catalog);
    int rc;
    EXPECT_TRUE(patched(c.blob, &live.s.catalog, true, &rc).empty()) << c.what;
    EXPECT_EQ(rc, SQLITE_NOTFOUND) << c.what;
  }
}

}  // namespace
