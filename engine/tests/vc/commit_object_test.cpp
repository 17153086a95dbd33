// Commit objects: exact bytes of the version 2 encoding, its limits, the reader's refusal of
// anything else, and commits stored and loaded through a chunk store.
#include "objects/commit_object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "chunkstore/store/chunk_store_ops.h"
#include "support/alloc_faults.h"
#include "vc_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes a commit and copies the result into a vector, so the tests can compare bytes without
// owning the buffer, which has to go back through sqlite3_free. If encoding fails with a null
// pointer and zero length, the copy is simply empty.
Bytes serialize(const VaskmereCommit& commit, int expectedRc = SQLITE_OK) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(vaskmereCommitSerialize(&commit, &bytes, &length), expectedRc);
  Bytes out(bytes, bytes + length);
  sqlite3_free(bytes);
  return out;
}

// A record whose strings point at the caller's; never cleared.
VaskmereCommit borrowed(const char* author, const char* email, const char* message) {
  // Value initialisation zeroes the hashes, parent count and time, so a test sets just what it
  // needs. Passing this record to vaskmereCommitClear would free memory that belongs to literals
  // or to the caller's strings.
  VaskmereCommit commit{};
  commit.authorName = const_cast<char*>(author);
  commit.authorEmail = const_cast<char*>(email);
  commit.message = const_cast<char*>(message);
  return commit;
}

// The 36 bytes are 1 for the version, 1 for the parent count, 20 for the catalog hash, 8 for the
// time and 3 * 2 for the string lengths.
TEST(CommitEncoding, MinimalCommitIsExactly36Bytes) {
  VaskmereCommit commit = borrowed(nullptr, nullptr, nullptr);
  commit.catalog = filledHash(0xAB);
  commit.time = 0x0102030405060708;
  Bytes expected = {2, 0};
  expected.insert(expected.end(), kProllyHashSize, 0xAB);
  // The time is stored low byte first, so 0x0102030405060708 begins with 8.
  for (uint8_t b : {8, 7, 6, 5, 4, 3, 2, 1}) expected.push_back(b);
  // Three null strings are each written as a two-byte length of zero, the same as empty ones.
  expected.insert(expected.end(), 6, 0);
  EXPECT_EQ(serialize(commit), expected);
  EXPECT_EQ(expected.size(), 36u);
}

TEST(CommitEncoding, FieldsInOrderWithLengthPrefixes) {
  VaskmereCommit commit = borrowed("ann", "a@b", "hi");
  commit.parentCount = 2;
  commit.parents[0] = filledHash(1);
  commit.parents[1] = filledHash(2);
  commit.catalog = filledHash(3);
  commit.time = -1;
  Bytes expected = {2, 2};
  expected.insert(expected.end(), kProllyHashSize, 1);
  expected.insert(expected.end(), kProllyHashSize, 2);
  expected.insert(expected.end(), kProllyHashSize, 3);
  // A time of -1 is eight 0xFF bytes in two's complement, which shows that the sign is kept.
  expected.insert(expected.end(), 8, 0xFF);
  for (const std::string s : {"ann", "a@b", "hi"}) {
    // Each length takes two bytes, low byte first. These strings are shorter than 256 bytes, so
    // the second byte is 0, and no terminator follows the text.
    expected.push_back(static_cast<uint8_t>(s.size()));
    expected.push_back(0);
    expected.insert(expected.end(), s.begin(), s.end());
  }
  EXPECT_EQ(serialize(commit), expected);
}

TEST(CommitEncoding, ParentCountComesFromTheArrayOrTheFirstParentField) {
  // Each parent adds one 20-byte hash to the 36 fixed bytes: one parent gives 56, and eight give
  // 36 + 160 = 196.
  const struct {
    int32_t parentCount;
    uint8_t firstParent;
    size_t size;
  } cases[] = {
      {0, 0, 36},      // no parent at all
      {0, 7, 56},      // only the first-parent field
      {1, 0, 56},      // the array wins, even over an empty first-parent field
      {8, 0, 196},     // the most a commit holds
  };
  for (const auto& c : cases) {
    VaskmereCommit commit = borrowed(nullptr, nullptr, nullptr);
    commit.parent = filledHash(c.firstParent);
    commit.parentCount = c.parentCount;
    for (int i = 0; i < c.parentCount; ++i) commit.parents[i] = filledHash(static_cast<uint8_t>(0x10 + i));
    const Bytes bytes = serialize(commit);
    ASSERT_EQ(bytes.size(), c.size) << c.parentCount << "/" << int(c.firstParent);
    if (c.parentCount == 0 && c.firstParent != 0) {
      // The first parent hash starts at offset 2, right after the version and the parent count.
      EXPECT_EQ(bytes[2], c.firstParent);
    }
  }
}

TEST(CommitEncoding, LimitsOnStringsAndParents) {
  // The limit is inclusive: a string of exactly this length is accepted, and one byte more is
  // refused in whichever of the three fields it stands.
  const std::string longest(kCommitMaxStringLength, 'x');
  const std::string tooLong(kCommitMaxStringLength + 1, 'x');
  const struct {
    const char* author;
    const char* email;
    const char* message;
    int32_t parentCount;
    int rc;
  } cases[] = {
      {longest.c_str(), longest.c_str(), longest.c_str(), 8, SQLITE_OK},
      {tooLong.c_str(), "", "", 0, SQLITE_TOOBIG},
      {"", tooLong.c_str(), "", 0, SQLITE_TOOBIG},
      {"", "", tooLong.c_str(), 0, SQLITE_TOOBIG},
      {"", "", "", 9, SQLITE_TOOBIG},
  };
  for (const auto& c : cases) {
    VaskmereCommit commit = borrowed(c.author, c.email, c.message);
    commit.parentCount = c.parentCount;
    // Both outputs start with junk, so the checks below prove that a failed call resets them.
    // Without that reset, the sqlite3_free at the end of the loop would receive an invalid
    // pointer.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 1;
    EXPECT_EQ(vaskmereCommitSerialize(&commit, &bytes, &length), c.rc);
    if (c.rc == SQLITE_OK) {
      // Here 196 is the size with eight parents and already includes the three length prefixes, so
      // just the text itself is added.
      EXPECT_EQ(length, 196u + 3 * kCommitMaxStringLength);
      VaskmereCommit decoded;
      ASSERT_EQ(vaskmereCommitDeserialize(bytes, length, &decoded), SQLITE_OK);
      EXPECT_EQ(std::string(decoded.message), longest);
      vaskmereCommitClear(&decoded);
    } else {
      EXPECT_EQ(bytes, nullptr);
      EXPECT_EQ(length, 0u);
    }
    sqlite3_free(bytes);
  }
}

TEST(CommitDecoding, RoundTripsEveryField) {
  const int32_t parentCounts[] = {0, 1, 2, 8};
  for (int32_t n : parentCounts) {
    // The non-ASCII name and the newline must come back byte for byte, and the negative time below
    // stands for a moment before 1970.
    VaskmereCommit commit = borrowed("Ann \xc3\x85", "ann@example.com", "line one\nline two");
    commit.parentCount = n;
    for (int i = 0; i < n; ++i) commit.parents[i] = filledHash(static_cast<uint8_t>(i + 1));
    commit.catalog = filledHash(0xEE);
    commit.time = -86400;
    const Bytes bytes = serialize(commit);
    VaskmereCommit decoded;
    ASSERT_EQ(vaskmereCommitDeserialize(bytes.data(), bytes.size(), &decoded), SQLITE_OK);
    EXPECT_EQ(decoded.parentCount, n);
    // The reader also fills the separate first-parent field, with a copy of parents[0], or with
    // the zero hash when there are no parents.
    EXPECT_TRUE(decoded.parent == (n > 0 ? filledHash(1) : ProllyHash{}));
    for (int i = 0; i < n; ++i) EXPECT_TRUE(decoded.parents[i] == commit.parents[i]);
    EXPECT_TRUE(decoded.catalog == commit.catalog);
    EXPECT_EQ(decoded.time, -86400);
    EXPECT_STREQ(decoded.authorName, commit.authorName);
    EXPECT_STREQ(decoded.authorEmail, commit.authorEmail);
    EXPECT_STREQ(decoded.message, commit.message);
    // Encoding the decoded record again also catches a field that was read back wrongly but is not
    // compared above.
    EXPECT_EQ(serialize(decoded), bytes);
    vaskmereCommitClear(&decoded);
    // Clearing nulls the pointers as well as releasing the strings, so no dangling pointer stays
    // in the record.
    EXPECT_EQ(decoded.message, nullptr);
  }
}

TEST(CommitDecoding, RefusesEverythingButOneWholeObject) {
  VaskmereCommit commit = borrowed("ann", "a@b", "hi");
  commit.parentCount = 1;
  commit.parents[0] = filledHash(9);
  // This object is 64 bytes long: 36 fixed, 20 for the parent and 3 + 3 + 2 of text. The broken
  // variants below are made from it, apart from the nine-parent one.
  const Bytes good = serialize(commit);

  std::vector<std::pair<std::string, Bytes>> cases;
  // Covers lengths 0 to 63, so a cut inside any field, or between two fields, has to be noticed.
  for (size_t n = 0; n < good.size(); ++n) cases.push_back({"prefix of " + std::to_string(n), Bytes(good.begin(), good.begin() + n)});
  Bytes trailing = good;
  trailing.push_back(0);
  cases.push_back({"a byte after the message", trailing});
  for (uint8_t version : {0, 1, 3, 255}) {
    Bytes b = good;
    b[0] = version;
    cases.push_back({"version " + std::to_string(version), b});
  }
  // The buffer has room for nine hashes, so the refusal tests the limit of eight parents and not a
  // lack of bytes.
  Bytes nineParents(kCommitFixedSize + 9 * kProllyHashSize, 0);
  nineParents[0] = 2;
  nineParents[1] = 9;
  cases.push_back({"nine parents", nineParents});
  Bytes authorTooLong = good;
  // Offset 50 holds the low byte of the author length, after version, count, parent, catalog and
  // time. It turns 3 into 255, while just 12 bytes follow the length.
  authorTooLong[2 + 20 + 20 + 8] = 0xFF;  // author length runs past the end
  cases.push_back({"author length", authorTooLong});
  Bytes countLies = good;
  // With two parents claimed, the hashes end at offset 42 and the catalog at 62, so the eight-byte
  // time would reach 70 in a 64-byte object.
  countLies[1] = 2;  // the parents eat the strings
  cases.push_back({"parent count", countLies});

  for (const auto& [what, bytes] : cases) {
    // Left uninitialised on purpose of the check: the null strings expected below can come from
    // nowhere but the reader, even when it refuses the first byte.
    VaskmereCommit decoded;
    EXPECT_EQ(vaskmereCommitDeserialize(bytes.data(), bytes.size(), &decoded), SQLITE_CORRUPT) << what;
    EXPECT_EQ(decoded.authorName, nullptr) << what;
    EXPECT_EQ(decoded.message, nullptr) << what;
  }
  VaskmereCommit decoded;
  EXPECT_EQ(vaskmereCommitDeserialize(nullptr, 36, &decoded), SQLITE_CORRUPT);
}

TEST(CommitDecoding, OutOfMemoryLeavesNoStrings) {
  alloc_faults::install();
  // Encoded before a fault is armed, so that the failures hit the reader alone.
  const Bytes bytes = serialize(borrowed("ann", "a@b", "hi"));
  // Each round arms the fault with a larger n, moving the failure further into the reader until a
  // call succeeds. The bound of 10 stops the loop if none ever does.
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 10) << "never succeeded";
    VaskmereCommit decoded;
    alloc_faults::failFrom(n);
    const int rc = vaskmereCommitDeserialize(bytes.data(), bytes.size(), &decoded);
    // Disarmed before the result is looked at, so the rest of the test allocates normally.
    alloc_faults::failFrom(0);
    if (rc == SQLITE_OK) {
      EXPECT_STREQ(decoded.message, "hi");
      vaskmereCommitClear(&decoded);
      break;
    }
    ASSERT_EQ(rc, SQLITE_NOMEM);
    // When a later string cannot be allocated, those already copied must be released and nulled
    // too, since a caller that sees an error does not clear the record.
    EXPECT_EQ(decoded.authorName, nullptr);
    EXPECT_EQ(decoded.authorEmail, nullptr);
    EXPECT_EQ(decoded.message, nullptr);
  }
}

// Gives each test its own in-memory store, because googletest builds a new fixture object per
// test. The caller of load owns the strings in the returned commit and has to clear them.
class StoredCommit : public ::testing::Test {
 protected:
  VaskmereCommit load(const ProllyHash& hash) {
    VaskmereCommit commit;
    EXPECT_EQ(vaskmereLoadCommitFromStore(store_.get(), &hash, &commit), SQLITE_OK);
    return commit;
  }
  MemoryStore store_;
};

TEST_F(StoredCommit, AuthorDefaults) {
  // Name and email are resolved separately: the request first, then the session, then the default.
  // Null alone falls through; an empty string counts as given, so the fourth row stores empty
  // texts despite the session's identity.
  const struct {
    const char* author;
    const char* email;
    VaskmereSessionAuthor session;
    const char* expectedAuthor;
    const char* expectedEmail;
  } cases[] = {
      {nullptr, nullptr, {nullptr, nullptr}, kDefaultCommitAuthor, ""},
      {nullptr, nullptr, {"sess", "s@x"}, "sess", "s@x"},
      {"given", "g@x", {"sess", "s@x"}, "given", "g@x"},
      {"", "", {"sess", "s@x"}, "", ""},
      {nullptr, "g@x", {nullptr, "s@x"}, kDefaultCommitAuthor, "g@x"},
  };
  for (const auto& c : cases) {
    VaskmereCommitRequest request{};
    request.author = c.author;
    request.email = c.email;
    ProllyHash hash{};
    ASSERT_EQ(vaskmereCreateAndStoreCommitOnStore(store_.get(), c.session, request, &hash), SQLITE_OK);
    VaskmereCommit commit = load(hash);
    EXPECT_STREQ(commit.authorName, c.expectedAuthor);
    EXPECT_STREQ(commit.authorEmail, c.expectedEmail);
    // The request left its message null, which is stored and read back as an empty string.
    EXPECT_STREQ(commit.message, "");
    vaskmereCommitClear(&commit);
  }
}

TEST_F(StoredCommit, KeepsTheFirstParentAndAtMostSevenMore) {
  std::vector<ProllyHash> further;
  for (uint8_t i = 1; i <= 9; ++i) further.push_back(filledHash(i));
  VaskmereCommitRequest request{};
  request.firstParent = filledHash(0x77);
  request.catalog = filledHash(0xCC);
  request.message = "merge";
  request.furtherParents = further.data();
  // Nine further parents are offered, but with the first one there is room for seven. Hashes 8 and
  // 9 are dropped and the call still succeeds.
  request.furtherParentCount = 9;
  // Without this flag the commit would take the current time, and the second build at the end
  // could get another address.
  request.useGivenTime = true;
  request.time = 1234567890;
  ProllyHash hash{};
  ASSERT_EQ(vaskmereCreateAndStoreCommitOnStore(store_.get(), {}, request, &hash), SQLITE_OK);
  VaskmereCommit commit = load(hash);
  ASSERT_EQ(commit.parentCount, 8);
  EXPECT_TRUE(commit.parents[0] == filledHash(0x77));
  for (int i = 1; i < 8; ++i) EXPECT_TRUE(commit.parents[i] == filledHash(static_cast<uint8_t>(i)));
  EXPECT_TRUE(commit.catalog == filledHash(0xCC));
  EXPECT_EQ(commit.time, 1234567890);
  EXPECT_STREQ(commit.message, "merge");
  vaskmereCommitClear(&commit);

  // Building the same commit again gives the same address.
  ProllyHash again{};
  // The address depends on the content, so the same parents, catalog, author, message and time
  // must lead to the same hash.
  ASSERT_EQ(vaskmereCreateAndStoreCommitOnStore(store_.get(), {}, request, &again), SQLITE_OK);
  EXPECT_TRUE(again == hash);
}

TEST_F(StoredCommit, TimeIsNowUnlessGiven) {
  VaskmereCommitRequest request{};
  // The commit's clock: time() reads a coarser one, which can still show the second before.
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const int64_t before = now();
  ProllyHash hash{};
  ASSERT_EQ(vaskmereCreateAndStoreCommitOnStore(store_.get(), {}, request, &hash), SQLITE_OK);
  VaskmereCommit commit = load(hash);
  EXPECT_GE(commit.time, before);
  // The clock is read before and after the commit in whole seconds, so both bounds are inclusive:
  // all three readings may fall in the same second.
  EXPECT_LE(commit.time, now());
  vaskmereCommitClear(&commit);
}

TEST_F(StoredCommit, TooLongMessageStoresNothing) {
  const std::string tooLong(kCommitMaxStringLength + 1, 'm');
  VaskmereCommitRequest request{};
  request.message = tooLong.c_str();
  ProllyHash hash{};
  EXPECT_EQ(vaskmereCreateAndStoreCommitOnStore(store_.get(), {}, request, &hash), SQLITE_TOOBIG);
  // The size is refused before a chunk is queued, so nothing is left for a later store commit to
  // write.
  EXPECT_EQ(store_.store.pending.count, 0);
}

TEST_F(StoredCommit, LoadRefusesMissingAndForeignChunks) {
  VaskmereCommit commit;
  const ProllyHash missing = filledHash(0x42);
  // An absent chunk and one that is present but unreadable give different codes, so callers can
  // tell them apart.
  EXPECT_EQ(vaskmereLoadCommitFromStore(store_.get(), &missing, &commit), SQLITE_NOTFOUND);
  // The text begins with 't', not with version byte 2, so the reader refuses it although it is
  // longer than 36 bytes.
  const uint8_t notACommit[] = "this chunk is no commit object at all, just text";
  ProllyHash hash{};
  ASSERT_EQ(chunkStorePut(store_.get(), notACommit, sizeof notACommit, &hash), SQLITE_OK);
  EXPECT_EQ(vaskmereLoadCommitFromStore(store_.get(), &hash, &commit), SQLITE_CORRUPT);
  EXPECT_EQ(commit.message, nullptr);
}

}  // namespace
