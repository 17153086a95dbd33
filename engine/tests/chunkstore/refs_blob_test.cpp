// The refs blob: exact bytes of the documented examples, round trips, the decoder's refusals and the
// hash visitor's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunkstore/refs/refs_blob.h"
#include "encoding/little_endian.h"
#include "store_fixture.h"

namespace refs_blob_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes in the constructor and owns the resulting buffer. Check rc before using the bytes, since
// a refused model yields no blob.
struct Blob {
  Blob(const RefsState& refs) { rc = chunkStoreSerializeRefsBlob(&refs, &data, &length); }
  ~Blob() { sqlite3_free(data); }
  Bytes bytes() const { return Bytes(data, data + length); }
  int rc;
  uint8_t* data = nullptr;
  int32_t length = 0;
};

// Frees the model when the test ends, even after a failed assertion. Assign to refs only while it
// is empty, because assignment does not free what it held.
struct OwnedRefs {
  RefsState refs{};
  ~OwnedRefs() { chunkStoreFreeRefsState(&refs); }
};

// One repeated byte makes a hash recognisable by its first byte alone, which the visitor test
// relies on.
ProllyHash filled(uint8_t byte) {
  ProllyHash h;
  std::fill(std::begin(h.bytes), std::end(h.bytes), byte);
  return h;
}

void appendU32(Bytes& b, uint32_t v) {
  uint8_t buf[4];
  encodeFixed32(buf, v);
  b.insert(b.end(), buf, buf + 4);
}

// Strings are stored as a 32-bit length followed by the bytes, with no terminator.
void appendString(Bytes& b, const std::string& s) {
  appendU32(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// Without an output model the decoder only checks the blob, applying the same rules.
int decode(const Bytes& b, RefsState* out = nullptr) {
  return chunkStoreDecodeRefsV7(b.data(), static_cast<int64_t>(b.size()), out, nullptr, nullptr);
}

// One version byte, a four-byte length, the four letters of "main" and five zero counts of four
// bytes: 1 + 4 + 4 + 20 = 29. The model's default branch is null and is written as "main".
TEST(RefsBlob, EmptyModelIsTwentyNineBytes) {
  RefsState empty{};
  Blob blob(empty);
  ASSERT_EQ(blob.rc, SQLITE_OK);
  const Bytes expected = {7, 4, 0, 0, 0, 'm', 'a', 'i', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(blob.bytes(), expected);

  OwnedRefs decoded;
  ASSERT_EQ(decode(expected, &decoded.refs), SQLITE_OK);
  EXPECT_STREQ(decoded.refs.defaultBranch, "main");
  EXPECT_EQ(decoded.refs.branchCount, 0);
  Blob again(decoded.refs);
  EXPECT_EQ(again.bytes(), expected);
}

// Version 1, default name 8, branch count 4, branch name 8, two hashes 40 and the four other
// counts 16: 77 bytes. The branch's head comes before its working set hash.
TEST(RefsBlob, SingleMainBranchIsSeventySevenBytes) {
  OwnedRefs model;
  model.refs = makeRefs({{"main", filled(0xAB)}});
  model.refs.branches[0].workingSetHash = filled(0xCD);
  Blob blob(model.refs);
  ASSERT_EQ(blob.rc, SQLITE_OK);
  Bytes expected = {7};
  appendString(expected, "main");
  appendU32(expected, 1);
  appendString(expected, "main");
  expected.insert(expected.end(), 20, 0xAB);
  expected.insert(expected.end(), 20, 0xCD);
  for (int i = 0; i < 4; ++i) appendU32(expected, 0);
  ASSERT_EQ(expected.size(), 77u);
  EXPECT_EQ(blob.bytes(), expected);
}

// Every kind of entry, null strings included (they encode as empty strings).
RefsState fullModel() {
  // Every string and array comes from SQLite's allocator, because chunkStoreFreeRefsState releases
  // them. The caller owns the returned model.
  RefsState refs = makeRefs({{"dev", filled(1)}, {"main", filled(2)}});
  refs.tagCount = 1;
  refs.tags = static_cast<ChunkStoreTag*>(sqlite3_malloc(sizeof(ChunkStoreTag)));
  // The null is the email. The negative time checks that the sign survives encoding.
  refs.tags[0] = ChunkStoreTag{sqlite3_mprintf("v1"), filled(3), sqlite3_mprintf("Ada"), nullptr, -42,
                               sqlite3_mprintf("first")};
  refs.remoteCount = 1;
  refs.remotes = static_cast<ChunkStoreRemote*>(sqlite3_malloc(sizeof(ChunkStoreRemote)));
  refs.remotes[0] = ChunkStoreRemote{sqlite3_mprintf("origin"), sqlite3_mprintf("https://example.test/db")};
  refs.trackingCount = 1;
  refs.tracking = static_cast<ChunkStoreTracking*>(sqlite3_malloc(sizeof(ChunkStoreTracking)));
  refs.tracking[0] = ChunkStoreTracking{sqlite3_mprintf("origin"), sqlite3_mprintf("main"), filled(4)};
  refs.sequenceCount = 1;
  refs.sequences = static_cast<ChunkStoreSequence*>(sqlite3_malloc(sizeof(ChunkStoreSequence)));
  // Too large for 32 bits, so a truncated sequence value would show.
  refs.sequences[0] = ChunkStoreSequence{sqlite3_mprintf("notes"), 1234567890123};
  // Only dev gets a working set hash. The one of main stays empty and shows up as 0 in the visitor
  // test.
  refs.branches[0].workingSetHash = filled(5);
  return refs;
}

TEST(RefsBlob, FullModelRoundTripsByteForByte) {
  OwnedRefs model;
  model.refs = fullModel();
  Blob blob(model.refs);
  ASSERT_EQ(blob.rc, SQLITE_OK);
  OwnedRefs decoded;
  ASSERT_EQ(decode(blob.bytes(), &decoded.refs), SQLITE_OK);
  EXPECT_STREQ(decoded.refs.defaultBranch, "dev");
  ASSERT_EQ(decoded.refs.tagCount, 1);
  // The null email comes back as an empty string, so the models differ but encode to the same
  // bytes.
  EXPECT_STREQ(decoded.refs.tags[0].email, "");
  EXPECT_EQ(decoded.refs.tags[0].time, -42);
  EXPECT_EQ(decoded.refs.sequences[0].value, 1234567890123);
  EXPECT_STREQ(decoded.refs.remotes[0].url, "https://example.test/db");
  Blob again(decoded.refs);
  EXPECT_EQ(again.bytes(), blob.bytes());
}

TEST(RefsBlob, VisitorSeesHashesInBlobOrderAndCanStop) {
  OwnedRefs model;
  model.refs = fullModel();
  Blob blob(model.refs);
  struct Seen {
    std::vector<uint8_t> firstBytes;
    // More than the six hashes in the model, so by default the visitor never stops.
    size_t stopAfter = 100;
  } seen;
  auto visit = [](void* context, const ProllyHash* hash) {
    auto* s = static_cast<Seen*>(context);
    s->firstBytes.push_back(hash->bytes[0]);
    // Any result other than SQLITE_OK ends the walk and becomes the decoder's own result.
    return s->firstBytes.size() == s->stopAfter ? SQLITE_ABORT : SQLITE_OK;
  };
  ASSERT_EQ(chunkStoreDecodeRefsV7(blob.data, blob.length, nullptr, visit, &seen), SQLITE_OK);
  // For each branch the head, then the working set: dev gives 1 and 5, main 2 and 0. The tag's
  // hash 3 and the tracking branch's 4 follow.
  EXPECT_EQ(seen.firstBytes, (std::vector<uint8_t>{1, 5, 2, 0, 3, 4}));
  seen = Seen{};
  seen.stopAfter = 2;
  EXPECT_EQ(chunkStoreDecodeRefsV7(blob.data, blob.length, nullptr, visit, &seen), SQLITE_ABORT);
}

TEST(RefsBlob, DecoderRefusesMalformedBlobs) {
  OwnedRefs model;
  model.refs = makeRefs({{"main", filled(9)}});
  const Bytes good = Blob(model.refs).bytes();

  // Well formed apart from its default, "dev", which is not among its branches. The 40 zero bytes
  // are the two hashes of main.
  Bytes otherDefault = {7};
  appendString(otherDefault, "dev");
  appendU32(otherDefault, 1);
  appendString(otherDefault, "main");
  otherDefault.insert(otherDefault.end(), 40, 0);
  for (int i = 0; i < 4; ++i) appendU32(otherDefault, 0);

  // With no branches there is nothing for the default to match, so any name is accepted. The rule
  // broken by otherDefault applies only once a branch exists.
  Bytes anyDefaultWithoutBranches = {7};
  appendString(anyDefaultWithoutBranches, "whatever");
  for (int i = 0; i < 5; ++i) appendU32(anyDefaultWithoutBranches, 0);
  EXPECT_EQ(decode(anyDefaultWithoutBranches), SQLITE_OK);

  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes topBitLength = good;
  // Bytes 1 to 4 hold the length, lowest byte first, so byte 4 is the highest. The length 4
  // becomes 0x80000004, which is negative as a signed 32-bit number.
  topBitLength[4] |= 0x80;  // the default branch name's length
  Bytes wrongVersion = good;
  wrongVersion[0] = 6;
  Bytes hugeCount = {7};
  appendString(hugeCount, "main");
  // A branch takes at least 44 bytes, a length and two hashes, so two need 88 and only 60 follow.
  appendU32(hugeCount, 2);  // two branches cannot fit in what remains
  hugeCount.insert(hugeCount.end(), 60, 0);
  Bytes longString = {7};
  appendU32(longString, 5);
  longString.insert(longString.end(), {'m', 'a', 'i', 'n'});
  // The good blob is 77 bytes. Its head hash starts at offset 21, so cutting at 30 leaves 9 of 20
  // bytes, and dropping the last two bytes leaves half of the final count.
  const Case cases[] = {
      {"empty", {}},
      {"four bytes", {7, 0, 0, 0}},
      {"wrong version", wrongVersion},
      {"trailing byte", trailing},
      {"length with top bit", topBitLength},
      {"default names no branch", otherDefault},
      {"count beyond the bytes", hugeCount},
      {"string beyond the bytes", longString},
      {"cut in a hash", Bytes(good.begin(), good.begin() + 30)},
      {"cut before a count", Bytes(good.begin(), good.end() - 2)},
  };
  for (const Case& c : cases) {
    OwnedRefs out;
    EXPECT_EQ(decode(c.bytes, &out.refs), SQLITE_CORRUPT) << c.name;
    EXPECT_EQ(decode(c.bytes), SQLITE_CORRUPT) << c.name << " (check only)";
  }
  // The length is that of a valid empty model, so only the null pointer can be the reason for
  // refusal.
  EXPECT_EQ(chunkStoreDecodeRefsV7(nullptr, 29, nullptr, nullptr, nullptr), SQLITE_CORRUPT);
}

// A model whose default branch is not among its branches would encode to a blob that no reader
// accepts; the encoder refuses it instead of producing an unreadable root.
TEST(RefsBlob, EncoderRefusesADefaultBranchThatNamesNoBranch) {
  OwnedRefs named;
  named.refs = makeRefs({{"dev", filled(1)}});
  // The model owns its strings, so the old name is freed before it is replaced.
  sqlite3_free(named.refs.defaultBranch);
  named.refs.defaultBranch = sqlite3_mprintf("release");
  EXPECT_EQ(Blob(named.refs).rc, SQLITE_MISUSE);

  OwnedRefs implicitMain;
  implicitMain.refs = makeRefs({{"dev", filled(1)}});
  sqlite3_free(implicitMain.refs.defaultBranch);
  implicitMain.refs.defaultBranch = nullptr;  // reads as "main", which is not a branch here
  // A null default passes in the empty model above, but here a branch exists and none is called
  // "main".
  EXPECT_EQ(Blob(implicitMain.refs).rc, SQLITE_MISUSE);
}

TEST(RefsBlob, ReplaceInstallsOnlyOnSuccess) {
  ChunkStore store{};
  store.refs = makeRefs({{"main", filled(1)}});
  store.rootHash = filled(7);
  // The right version but too short to hold a string length, so decoding fails before there is
  // anything to install.
  const Bytes bad = {7, 1};
  EXPECT_EQ(chunkStoreReplaceRefsStateFromBlob(&store, bad.data(), static_cast<int64_t>(bad.size()), true),
            SQLITE_CORRUPT);
  EXPECT_EQ(store.refs.branchCount, 1);
  // A refused blob must leave both the branches and the committed root hash as they were.
  EXPECT_TRUE(prollyHashIsEmpty(&store.committedRootHash));

  OwnedRefs model;
  model.refs = fullModel();
  Blob blob(model.refs);
  ASSERT_EQ(chunkStoreReplaceRefsStateFromBlob(&store, blob.data, blob.length, true), SQLITE_OK);
  EXPECT_EQ(store.refs.branchCount, 2);
  // With the last argument true, a successful replace also records the current root hash as the
  // committed one.
  EXPECT_EQ(store.committedRootHash, filled(7));
  // This store was never opened, so no close will free its refs.
  chunkStoreFreeRefsState(&store.refs);

  RefsState temp;
  EXPECT_EQ(chunkStoreDeserializeRefsIntoTemp(&temp, bad.data(), static_cast<int64_t>(bad.size())), SQLITE_CORRUPT);
  // After a refusal temp must hold no default branch, and the test does not free it.
  EXPECT_EQ(temp.defaultBranch, nullptr);
}

}  // namespace
}  // namespace refs_blob_test
