// The cell merge takes each column from the side that changed it, refuses a column changed
// differently on both sides, and keeps every field up to the longest input.
#include <gtest/gtest.h>

#include <cstring>

#include "merge/cell_merge.h"
#include "support/alloc_faults.h"
#include "record_values.h"
#include "sqlite3.h"

namespace {

using Row = std::vector<CellValue>;
// A NULL that is present in the record, unlike a field that is missing: {1, "a", kNull} has three
// fields and {1, "a"} has two.
const CellValue kNull = std::nullopt;

struct Merged {
  int rc;
  // False together with SQLITE_OK means that the rows cannot be merged, which is a normal answer
  // and not an error.
  bool merged;
  Row values;
  // The raw record, kept beside the decoded values because different encodings can decode to the
  // same values.
  std::vector<uint8_t> bytes;
};

Merged cellMerge(const std::vector<uint8_t>& base, const std::vector<uint8_t>& ours,
                 const std::vector<uint8_t>& theirs) {
  uint8_t* out = nullptr;
  // Starts at -1 so that the check for 0 below proves that the call itself set the length when it
  // gave no record.
  int32_t length = -1;
  const int rc = tryCellMerge(base.data(), static_cast<int32_t>(base.size()), ours.data(),
                              static_cast<int32_t>(ours.size()), theirs.data(), static_cast<int32_t>(theirs.size()),
                              &out, &length);
  Merged result{rc, out != nullptr, {}, {}};
  if (out != nullptr) {
    // Copied here because the buffer is freed before the function returns.
    result.bytes.assign(out, out + length);
    result.values = valuesOf(out, length);
  } else {
    EXPECT_EQ(length, 0);
  }
  sqlite3_free(out);
  return result;
}

TEST(CellMerge, Cases) {
  struct Case {
    const char* name;
    Row base, ours, theirs;
    bool merges;
    // Compared only when merges is true, so the refusing cases leave it empty.
    Row expected;
  };
  // In the default row case, "b" comes from theirs and the NULL from ours, each being the only
  // side to change that column. In the last case the storage type counts: if 5.0 were taken as
  // equal to 5, ours would seem unchanged and the merge would wrongly yield 6.
  const Case cases[] = {
      {"each side one column", {int64_t{1}, "a", "x"}, {int64_t{1}, "b", "x"}, {int64_t{1}, "a", "y"}, true,
       {int64_t{1}, "b", "y"}},
      {"both changed one column differently", {int64_t{1}, "a"}, {int64_t{1}, "b"}, {int64_t{1}, "c"}, false, {}},
      {"both made the same change", {int64_t{1}, "a"}, {int64_t{1}, "b"}, {int64_t{1}, "b"}, true, {int64_t{1}, "b"}},
      {"ours appended a column", {int64_t{1}, "a"}, {int64_t{1}, "a", "n"}, {int64_t{1}, "a"}, true,
       {int64_t{1}, "a", "n"}},
      {"theirs appended a column", {int64_t{1}, "a"}, {int64_t{1}, "a"}, {int64_t{1}, "a", "n"}, true,
       {int64_t{1}, "a", "n"}},
      // A trailing field left out would read back as the column's DEFAULT, not as NULL.
      {"explicit trailing NULL is kept", {int64_t{1}, "a", "x"}, {int64_t{1}, "a", kNull}, {int64_t{1}, "a", "x"}, true,
       {int64_t{1}, "a", kNull}},
      {"default row: ours NULLs a column, theirs changes another", {int64_t{1}, "a", "x"}, {int64_t{1}, "a", kNull},
       {int64_t{1}, "b", "x"}, true, {int64_t{1}, "b", kNull}},
      {"5 rewritten as 5.0 is a change", {int64_t{1}, int64_t{5}}, {int64_t{1}, 5.0}, {int64_t{1}, int64_t{6}}, false,
       {}},
  };
  for (const Case& c : cases) {
    const Merged m = cellMerge(recordOf(c.base), recordOf(c.ours), recordOf(c.theirs));
    EXPECT_EQ(m.rc, SQLITE_OK) << c.name;
    EXPECT_EQ(m.merged, c.merges) << c.name;
    if (c.merges) {
      EXPECT_EQ(m.values, c.expected) << c.name;
    }
  }
}

// Decoded values could match even if the encoding differed, so this compares the bytes with a
// record built directly from the expected row.
TEST(CellMerge, MergedRecordIsTheSqlEnginesRecord) {
  const Merged m = cellMerge(recordOf({int64_t{1}, "a", "x"}), recordOf({int64_t{1}, "b", "x"}),
                             recordOf({int64_t{1}, "a", "y"}));
  EXPECT_EQ(m.bytes, recordOf({int64_t{1}, "b", "y"}));
}

TEST(CellMerge, LongHeadersAndLongFieldsUseFullVarints) {
  // 130 columns: a two-byte header size.
  Row base(130, CellValue{int64_t{7}});
  // The 130 one-byte serial types and the two-byte size make a header of 132 bytes, more than the
  // 127 that a one-byte varint can express.
  Row ours = base;
  Row theirs = base;
  // The edits sit in the first and the last column, so the merge has to handle the header and body
  // correctly over their full length.
  ours[0] = int64_t{8};
  theirs[129] = int64_t{9};
  Row expected = base;
  expected[0] = int64_t{8};
  expected[129] = int64_t{9};
  Merged m = cellMerge(recordOf(base), recordOf(ours), recordOf(theirs));
  ASSERT_TRUE(m.merged);
  EXPECT_EQ(m.bytes, recordOf(expected));
  // A text of 2^27 bytes has a serial type above 2^28: a five-byte varint.
  const std::vector<uint8_t> big = recordOf({int64_t{1}, std::string(size_t{1} << 27, 'z')});
  const std::vector<uint8_t> small = recordOf({int64_t{1}, "a"});
  // Theirs changes only the integer and ours only the text, so the merged record must take one
  // field from each.
  const std::vector<uint8_t> theirsKey = recordOf({int64_t{2}, "a"});
  // Calls tryCellMerge directly, since cellMerge would copy and decode the 128 MiB text once more.
  uint8_t* out = nullptr;
  int32_t length = 0;
  ASSERT_EQ(tryCellMerge(small.data(), static_cast<int32_t>(small.size()), big.data(), static_cast<int32_t>(big.size()),
                         theirsKey.data(), static_cast<int32_t>(theirsKey.size()), &out, &length),
            SQLITE_OK);
  ASSERT_NE(out, nullptr);
  // The integer 1 takes no body (serial type 9), the merged 2 one byte (serial type 1).
  ASSERT_EQ(length, static_cast<int32_t>(big.size()) + 1);
  // Both headers are 7 bytes long: one for the size, one for the integer's type and five for the
  // text's type. Changing the integer from 1 to 2 changes its type but not the length of that
  // type.
  EXPECT_EQ(out[0], big[0]);                              // header size
  EXPECT_EQ(out[1], 1);                                   // the integer 2
  // The serial type is 2 * 134217728 + 13 = 268435469, just over the four-byte varint limit of
  // 268435455.
  EXPECT_EQ(std::memcmp(out + 2, big.data() + 2, 5), 0);  // the text's five-byte serial type
  // The header fills bytes 0 to 6, so the integer's one-byte body is at 7 and the text follows it.
  EXPECT_EQ(out[7], 2);
  EXPECT_EQ(out[length - 1], 'z');
  sqlite3_free(out);
}

TEST(CellMerge, MalformedOrEmptyInputsDoNotMerge) {
  const std::vector<uint8_t> good = recordOf({int64_t{1}});
  // Declares a header of 5 bytes in a record of only 2, so reading it on trust would run past the
  // end.
  const std::vector<uint8_t> bad = {0x05, 0x01};
  EXPECT_FALSE(cellMerge(bad, good, good).merged);
  EXPECT_FALSE(cellMerge({}, {}, {}).merged);
}

// Running out of memory is an error of the merge, never an unmergeable row (which would become a
// conflict).
TEST(CellMerge, OutOfMemoryIsNoMemoryNotAConflict) {
  alloc_faults::install();
  const std::vector<uint8_t> base = recordOf({int64_t{1}, "a", "x"});
  const std::vector<uint8_t> ours = recordOf({int64_t{1}, "b", "x"});
  const std::vector<uint8_t> theirs = recordOf({int64_t{1}, "a", "y"});
  int noMemory = 0;
  // Fails the first allocation, then the second, and so on, until a call finishes without reaching
  // the nth. If a merge made two allocations, n = 1 and n = 2 would fail and n = 3 would succeed
  // and end the loop.
  for (int n = 1;; n++) {
    alloc_faults::failOnly(n);
    uint8_t* out = nullptr;
    int32_t length = 0;
    const int rc = tryCellMerge(base.data(), static_cast<int32_t>(base.size()), ours.data(),
                                static_cast<int32_t>(ours.size()), theirs.data(), static_cast<int32_t>(theirs.size()),
                                &out, &length);
    // Read before the fault is switched off, so that the count belongs to the merge call alone.
    const bool injected = alloc_faults::attempts() >= n;
    alloc_faults::failOnly(0);
    sqlite3_free(out);
    if (!injected) {
      EXPECT_EQ(rc, SQLITE_OK);
      EXPECT_NE(out, nullptr);
      break;
    }
    EXPECT_EQ(rc, SQLITE_NOMEM) << n;
    EXPECT_EQ(out, nullptr) << n;
    noMemory++;
  }
  // Without this, a merge whose allocations never reached the fault hook would pass at n = 1 with
  // nothing tested.
  EXPECT_GT(noMemory, 0);
}

// Fields 1 and 2 of a catalog row are its name and its table's name, and either may match. The
// index by_x is found through TAGS, so an index goes with its table.
TEST(CatalogRowNamedInList, MatchesNameOrTableNameIgnoringCase) {
  const char* names[] = {"Notes", "tags"};
  struct Case {
    Row row;
    int expected;
  };
  const Case cases[] = {
      {{"table", "notes", "notes", int64_t{2}, "CREATE TABLE notes(x)"}, 1},
      {{"index", "by_x", "TAGS", int64_t{3}, "CREATE INDEX ..."}, 1},
      {{"table", "notes2", "notes2", int64_t{4}, "..."}, 0},  // a prefix is not a match
      {{"table"}, 0},                                          // fewer than two fields
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> record = recordOf(c.row);
    EXPECT_EQ(catalogRowNamedInList(names, 2, record.data(), static_cast<int32_t>(record.size())), c.expected);
  }
  const std::vector<uint8_t> record = recordOf({"table", "notes"});
  // The array still contains "Notes", but with a count of 0 no entry may be considered.
  EXPECT_EQ(catalogRowNamedInList(names, 0, record.data(), static_cast<int32_t>(record.size())), 0);
}

}  // namespace
