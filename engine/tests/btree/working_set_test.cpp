// The working-set blob byte by byte, and a branch's working set in the refs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "btree/branch_state.h"
#include "btree_fixture.h"
#include "catalog_test_support.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

using catalog_test::filled;

// Checks the working-set format and then how a branch's working set is stored, loaded and changed
// in an in-memory store. handMadeBlob lays out the bytes without help from the writer, so writer
// and reader are each held against the same fixed layout and not merely against each other. A
// successful parse or load fills a state that owns its name strings, so the tests pass it to
// btreeClearBranchState when done. States that borrow string literals must never go there.
void put(std::vector<uint8_t>& blob, size_t at, const ProllyHash& h) { std::memcpy(&blob[at], h.bytes, 20); }
// Copies no terminator. The blob starts out zeroed, so the rest of a name field ends the string.
void put(std::vector<uint8_t>& blob, size_t at, const std::string& s) { std::memcpy(&blob[at], s.data(), s.size()); }

// A blob of the given version and size written by hand at the documented offsets: every field of
// that version set to a distinct value, and every byte a version does not read set to 0xEE.
std::vector<uint8_t> handMadeBlob(uint8_t version, size_t size) {
  std::vector<uint8_t> blob(size, 0);
  // The version byte and three 20-byte hashes fill bytes 0 to 60, the merge flag is byte 61, and
  // two more hashes end at 102, the full size of version 2.
  blob[0] = version;
  put(blob, 1, filled(0x11));
  put(blob, 21, filled(0x22));
  put(blob, 41, filled(0x33));
  blob[61] = 1;
  put(blob, 62, filled(0x44));
  put(blob, 82, filled(0x55));
  // Version 3 adds a state byte, two hashes and a 64-byte name: 102 + 1 + 20 + 20 + 64 = 207. The
  // size test keeps these writes inside a shorter blob.
  if (version >= 3 && size >= 207) {
    blob[102] = 3;
    put(blob, 103, filled(0x66));
    put(blob, 123, filled(0x77));
    put(blob, 143, std::string("feature"));
  }
  // An exact match on the version, because the violations hash sits at 207 in version 4 alone.
  // Version 5 moves it behind the second name, at 227 + 64 = 291, and so ends at 311.
  if (version == 4 && size >= 227) put(blob, 207, filled(0x88));
  if (version == 5 && size >= 311) {
    put(blob, 207, filled(0xEE));  // reserved: never read
    put(blob, 227, std::string("main"));
    put(blob, 291, filled(0x99));
  }
  return blob;
}

TEST(WorkingSetBlob, WritesVersionFiveAtTheDocumentedOffsets) {
  BranchState state{};
  state.working = filled(0x11);
  state.head = filled(0x22);
  state.staged = filled(0x33);
  state.mergeFlag = 1;
  state.mergeCommit = filled(0x44);
  state.conflicts = filled(0x55);
  state.rebaseState = 3;
  state.rebaseCommit1 = filled(0x66);
  state.rebaseCommit2 = filled(0x77);
  // The name fields are not const, hence the cast. This state only borrows the literals and is
  // never cleared.
  state.rebaseName1 = const_cast<char*>("feature");
  state.rebaseName2 = const_cast<char*>("main");
  state.violations = filled(0x99);
  uint8_t out[311];
  ASSERT_EQ(btreeFillWorkingSetBlob(out, &state), SQLITE_OK);
  std::vector<uint8_t> expected = handMadeBlob(5, 311);
  std::memset(&expected[207], 0, 20);  // the reserved field is written as zero
  EXPECT_EQ(std::vector<uint8_t>(out, out + 311), expected);
}

TEST(WorkingSetBlob, ReadsEveryVersionWithTheFieldsItHas) {
  struct Case {
    uint8_t version;
    size_t size;
    uint8_t rebaseState;
    const char* name1;
    const char* name2;
    uint8_t violations;
  };
  const Case cases[] = {
      {2, 102, 0, nullptr, nullptr, 0x00},
      {3, 207, 3, "feature", nullptr, 0x00},
      {4, 227, 3, "feature", nullptr, 0x88},
      {5, 311, 3, "feature", "main", 0x99},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> blob = handMadeBlob(c.version, c.size);
    BranchState state;
    // The unary plus prints the version as a number; a uint8_t would come out as a character.
    ASSERT_EQ(parseWorkingSetBlob(blob.data(), static_cast<int32_t>(blob.size()), &state), SQLITE_OK) << +c.version;
    EXPECT_EQ(state.working, filled(0x11));
    EXPECT_EQ(state.head, filled(0x22));
    EXPECT_EQ(state.staged, filled(0x33));
    EXPECT_EQ(state.mergeFlag, 1);
    EXPECT_EQ(state.mergeCommit, filled(0x44));
    EXPECT_EQ(state.conflicts, filled(0x55));
    EXPECT_EQ(state.rebaseState, c.rebaseState);
    // Fields that a version lacks must come back as zero hashes, even though state was not zeroed
    // by the test.
    EXPECT_EQ(state.rebaseCommit1, filled(c.version >= 3 ? 0x66 : 0));
    EXPECT_EQ(state.rebaseCommit2, filled(c.version >= 3 ? 0x77 : 0));
    // Version 5 must take this hash from 291. Reading it at 207, as for version 4, would give the
    // 0xEE filler.
    EXPECT_EQ(state.violations, filled(c.violations)) << +c.version;
    // A std::string cannot be built from a null pointer, so a missing name is compared as "-".
    EXPECT_EQ(std::string(state.rebaseName1 ? state.rebaseName1 : "-"), std::string(c.name1 ? c.name1 : "-"));
    EXPECT_EQ(std::string(state.rebaseName2 ? state.rebaseName2 : "-"), std::string(c.name2 ? c.name2 : "-"));
    btreeClearBranchState(&state);
  }
}

TEST(WorkingSetBlob, RefusesWrongSizesAndVersions) {
  struct Case {
    uint8_t version;
    size_t size;
  };
  // The size has to match the version exactly. The cases are one byte off, the size of the version
  // before, and the unknown versions 1, 6 and 0.
  const Case cases[] = {{2, 103}, {2, 101}, {3, 102}, {4, 207}, {5, 227}, {5, 310}, {1, 102}, {6, 311}, {0, 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> blob(c.size, 0);
    blob[0] = c.version;
    BranchState state;
    EXPECT_EQ(parseWorkingSetBlob(blob.data(), static_cast<int32_t>(blob.size()), &state), SQLITE_CORRUPT)
        << +c.version << " " << c.size;
  }
  BranchState state;
  // No blob at all is reported as corrupt too, without the version byte being read.
  EXPECT_EQ(parseWorkingSetBlob(nullptr, 0, &state), SQLITE_CORRUPT);
}

TEST(WorkingSetBlob, RebaseNamesHoldAtMost63Bytes) {
  std::string longest(63, 'b');
  std::string tooLong(64, 'b');
  BranchState state{};
  // The field has 64 bytes and the writer keeps the last one for the terminator, so 63 characters
  // are the longest name that survives the round trip.
  state.rebaseName2 = longest.data();
  uint8_t out[311];
  ASSERT_EQ(btreeFillWorkingSetBlob(out, &state), SQLITE_OK);
  BranchState back;
  ASSERT_EQ(parseWorkingSetBlob(out, 311, &back), SQLITE_OK);
  EXPECT_STREQ(back.rebaseName2, longest.c_str());
  btreeClearBranchState(&back);
  // The second name still fits, so the refusal is due to the first one alone.
  state.rebaseName1 = tooLong.data();
  EXPECT_EQ(btreeFillWorkingSetBlob(out, &state), SQLITE_TOOBIG);
}

TEST(WorkingSetBlob, AFullNameFieldWithoutTerminatorReadsAll64Bytes) {
  std::vector<uint8_t> blob = handMadeBlob(3, 207);
  // Fills bytes 143 to 206, the last of the blob. The writer never produces this, but the reader
  // must stop after 64 bytes by itself, as a search for a terminator would run past the buffer.
  std::memset(&blob[143], 'x', 64);
  BranchState state;
  ASSERT_EQ(parseWorkingSetBlob(blob.data(), 207, &state), SQLITE_OK);
  EXPECT_EQ(std::string(state.rebaseName1), std::string(64, 'x'));
  btreeClearBranchState(&state);
}

class BranchWorkingSet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chunkStoreOpen(&store, nullptr, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
  }
  void TearDown() override { chunkStoreClose(&store); }
  ChunkStore store{};
};

TEST_F(BranchWorkingSet, StoringForAnUnknownBranchCreatesItAtTheHead) {
  BranchState state{};
  state.working = filled(0x10);
  state.head = filled(0x20);
  state.rebaseName1 = const_cast<char*>("topic");
  // No branch was added beforehand. Storing creates the ref and points it at the head in the
  // state, not at the working catalog.
  ASSERT_EQ(btreeStoreWorkingSetBlob(&store, "main", &state), SQLITE_OK);
  ProllyHash head{};
  ASSERT_EQ(chunkStoreFindBranch(&store, "main", &head), SQLITE_OK);
  EXPECT_EQ(head, filled(0x20));
  BranchState back;
  ASSERT_EQ(btreeLoadWorkingSetBlob(&store, "main", &back), SQLITE_OK);
  EXPECT_EQ(back.working, filled(0x10));
  EXPECT_STREQ(back.rebaseName1, "topic");
  btreeClearBranchState(&back);
}

TEST_F(BranchWorkingSet, MissingWorkingSetsAreNotFound) {
  BranchState out;
  EXPECT_EQ(btreeLoadWorkingSetBlob(&store, "main", &out), SQLITE_NOTFOUND);  // no branches
  // The branch now exists, but adding it records no working set. The last check therefore fails
  // for another reason than the first, with the same code.
  ProllyHash none{};
  ASSERT_EQ(chunkStoreAddBranch(&store, "main", &none), SQLITE_OK);
  EXPECT_EQ(btreeLoadWorkingSetBlob(&store, nullptr, &out), SQLITE_NOTFOUND);
  EXPECT_EQ(btreeLoadWorkingSetBlob(&store, "other", &out), SQLITE_NOTFOUND);
  EXPECT_EQ(btreeLoadWorkingSetBlob(&store, "main", &out), SQLITE_NOTFOUND);  // no working set yet
}

TEST_F(BranchWorkingSet, WriteWorkingStateReplacesOnlyCatalogAndHead) {
  ProllyHash working = filled(0x01);
  // Neither the branch nor a working set exists yet, and no head is given. The call starts from an
  // empty state, so the head reads back as zero.
  ASSERT_EQ(btreeWriteWorkingState(&store, "main", &working, nullptr), SQLITE_OK);
  BranchState state;
  ASSERT_EQ(btreeLoadWorkingSetBlob(&store, "main", &state), SQLITE_OK);
  EXPECT_EQ(state.working, working);
  EXPECT_TRUE(prollyHashIsEmpty(&state.head));
  state.staged = filled(0x02);
  state.conflicts = filled(0x03);
  state.mergeFlag = 1;
  // An owned copy, unlike the literals elsewhere, because this state is cleared below and its
  // names are freed.
  state.rebaseName2 = copyOwnedString("main");
  ASSERT_EQ(btreeStoreWorkingSetBlob(&store, "main", &state), SQLITE_OK);
  btreeClearBranchState(&state);

  ProllyHash newer = filled(0x04);
  ProllyHash head = filled(0x05);
  // Loads the stored state, replaces two hashes and stores it again. Fields dropped on the way
  // would lose a merge or rebase in progress, which the checks below would show.
  ASSERT_EQ(btreeWriteWorkingState(&store, "main", &newer, &head), SQLITE_OK);
  ASSERT_EQ(btreeLoadWorkingSetBlob(&store, "main", &state), SQLITE_OK);
  EXPECT_EQ(state.working, newer);
  EXPECT_EQ(state.head, head);
  EXPECT_EQ(state.staged, filled(0x02));
  EXPECT_EQ(state.conflicts, filled(0x03));
  EXPECT_EQ(state.mergeFlag, 1);
  EXPECT_STREQ(state.rebaseName2, "main");
  btreeClearBranchState(&state);
}

TEST_F(BranchWorkingSet, ClearingRebaseMetadataOnlyUndoesMovedMetadata) {
  struct Case {
    uint8_t rebaseState;
    uint8_t expectedAfter;
  };
  // The first case has the moved flag combined with state 1, and all rebase fields are wiped. The
  // second has state 1 without the flag, and everything stays as stored.
  const Case cases[] = {{working_set::kRebaseMetadataMoved | 1, 0}, {1, 1}};
  for (const Case& c : cases) {
    BranchState state{};
    state.working = filled(0x01);
    state.rebaseState = c.rebaseState;
    state.rebaseCommit1 = filled(0x02);
    state.rebaseName1 = const_cast<char*>("topic");
    // Replaces what the previous case left on the branch, so the cases do not affect one another.
    ASSERT_EQ(btreeStoreWorkingSetBlob(&store, "main", &state), SQLITE_OK);
    ASSERT_EQ(btreeClearRebaseMetadataOnBranch(&store, "main"), SQLITE_OK);
    BranchState back;
    ASSERT_EQ(btreeLoadWorkingSetBlob(&store, "main", &back), SQLITE_OK);
    EXPECT_EQ(back.rebaseState, c.expectedAfter);
    EXPECT_EQ(back.rebaseName1 == nullptr, c.expectedAfter == 0);
    EXPECT_EQ(prollyHashIsEmpty(&back.rebaseCommit1), c.expectedAfter == 0);
    EXPECT_EQ(back.working, filled(0x01));
    btreeClearBranchState(&back);
  }
  // A branch that does not exist and an empty name count as nothing to clear, not as errors.
  EXPECT_EQ(btreeClearRebaseMetadataOnBranch(&store, "absent"), SQLITE_OK);
  EXPECT_EQ(btreeClearRebaseMetadataOnBranch(&store, ""), SQLITE_OK);
}

}  // namespace
