// Revision texts resolved against a chunk store's refs and commits stored in it. The history:
//
//   root <- c1 <- c2 <------ merge (main, HEAD)
//            ^               /
//            +---- side <---+          (feature)
//
// Tags: v1 -> c1, "feature" -> root (a branch of that name wins), "hollow" -> c2 (a branch of that
// name has no head yet), "release-2" -> side. Tracking: origin/main -> c1, origin/dev -> side.
#include "objects/revision.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/commit_object.h"
#include "objects/hash_text.h"
#include "support/alloc_faults.h"
#include "vc/ref_names.h"
#include "vc_fixture.h"

namespace {

// Every test gets a fresh store holding the history drawn above. `named_` maps a short label to
// each commit's hash, so results are compared as readable names instead of 40-digit texts.
class Revisions : public ::testing::Test {
 protected:
  void SetUp() override {
    ChunkStore* s = store_.get();
    // Parents have to be stored before their children, because each commit takes the hashes of its
    // parents. The merge lists c2 first and side second, and that order decides what `~1`, `^1`
    // and `^2` reach from it.
    named_["root"] = storeCommit(s, {}, "root");
    named_["c1"] = storeCommit(s, {named_["root"]}, "c1");
    named_["c2"] = storeCommit(s, {named_["c1"]}, "c2");
    named_["side"] = storeCommit(s, {named_["c1"]}, "side");
    named_["merge"] = storeCommit(s, {named_["c2"], named_["side"]}, "merge");
    // A branch may be added with this zero hash, and it then counts as having no head. That is how
    // "hollow" can exist as a branch and still let the tag of the same name answer.
    const ProllyHash none{};
    ASSERT_EQ(chunkStoreAddBranch(s, "main", &named_["merge"]), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddBranch(s, "feature", &named_["side"]), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddBranch(s, "hollow", &none), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddTagFull(s, "v1", &named_["c1"], "t", "e", 0, "m"), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddTagFull(s, "feature", &named_["root"], "t", "e", 0, "m"), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddTagFull(s, "hollow", &named_["c2"], "t", "e", 0, "m"), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddTagFull(s, "release-2", &named_["side"], "t", "e", 0, "m"), SQLITE_OK);
    ASSERT_EQ(chunkStoreUpdateTracking(s, "origin", "main", &named_["c1"]), SQLITE_OK);
    ASSERT_EQ(chunkStoreUpdateTracking(s, "origin", "dev", &named_["side"]), SQLITE_OK);
    head_ = named_["merge"];
  }

  std::string hexName(const char* name) { return hexOf(named_.at(name)); }

  // The name of the commit a text resolves to, or "rc <code>".
  std::string describe(int rc, const ProllyHash& commit) {
    // Folding the failure code into the text lets one string comparison check both the outcome and
    // the commit. In the tables below, 1 is SQLITE_ERROR, 11 is SQLITE_CORRUPT and 12 is
    // SQLITE_NOTFOUND.
    if (rc != SQLITE_OK) return "rc " + std::to_string(rc);
    for (const auto& [name, hash] : named_) {
      if (hash == commit) return name;
    }
    return "unnamed " + hexOf(commit);
  }

  // HEAD is whatever hash the caller passes, here `head_`, so a test can change what HEAD means
  // without touching the refs in the store.
  std::string resolve(const std::string& text) {
    ProllyHash commit{};
    const int rc = vaskmereResolveRefOnStore(store_.get(), head_, text.c_str(), &commit);
    return describe(rc, commit);
  }

  // Resolves the way a database is opened at a revision, which takes no head. On success it also
  // checks the catalog returned with the commit. The flag starts at 9, neither 0 nor 1, so a
  // resolver that forgot to write it would show up in the caller's comparison.
  std::string openAt(const std::string& text, uint8_t* isBranch = nullptr) {
    ProllyHash commit{}, catalog{};
    uint8_t branch = 9;
    const int rc = vaskmereResolveOpenRevision(store_.get(), text.c_str(), &commit, &catalog, &branch);
    if (rc == SQLITE_OK) {
      EXPECT_TRUE(catalog == filledHash(0xCA)) << text;
    }
    if (isBranch != nullptr) *isBranch = branch;
    return describe(rc, commit);
  }

  MemoryStore store_;
  std::map<std::string, ProllyHash> named_;
  ProllyHash head_{};
};

struct RevisionCase {
  std::string text;
  std::string expected;
};

// Steps apply from left to right, each to the result of the one before. `HEAD^2~1` goes from merge
// to its second parent, side, and then to side's first parent, c1. `HEAD~3` follows first parents
// only: merge, c2, c1, root.
TEST_F(Revisions, ResolvesBasesAndAncestorSteps) {
  std::string upperMerge = hexName("merge");
  // The cast to unsigned char is needed because std::toupper is undefined for negative values. The
  // upper-case copy shows that hash texts match in either case, while "head" in the table is not
  // HEAD.
  for (char& c : upperMerge) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string missingHash(40, 'a');
  // The two failure codes separate two causes. A base that names nothing gives 12; a step that
  // cannot be taken, or a text with no base before its first step sign, gives 1. So "" is 12 but
  // "~1" is 1. `~0` stays on the commit, while `^0` is refused because parents count from 1. The
  // large numbers sit at the 32-bit limit, one past it, and beyond 64 bits, so a count that
  // wrapped around would be noticed.
  const RevisionCase cases[] = {
      {"HEAD", "merge"},
      {"HEAD~0", "merge"},
      {"HEAD~", "c2"},
      {"HEAD~1", "c2"},
      {"HEAD^", "c2"},
      {"HEAD^2", "side"},
      {"HEAD^2~1", "c1"},
      {"HEAD~~", "c1"},
      {"HEAD~3", "root"},
      {"HEAD^1^1^1", "root"},
      {"main~2", "c1"},
      {hexName("c2"), "c2"},
      {upperMerge, "merge"},
      {upperMerge + "^2", "side"},
      {"feature", "side"},       // the branch wins over the tag of that name
      {"hollow", "c2"},          // a branch without a head does not hide the tag
      {"v1", "c1"},
      {"v1~1", "root"},
      {"release-2", "side"},     // digits without a step sign belong to the base
      {"release-2~1", "c1"},
      {"origin/dev", "side"},
      {"remotes/origin/dev", "side"},
      {"refs/remotes/origin/dev", "side"},
      {"origin/main", "c1"},
      {"head", "rc 12"},
      {"nothing", "rc 12"},
      {"", "rc 12"},
      {missingHash, "rc 12"},    // a hash that names no commit is looked up as a name
      {"origin/", "rc 12"},
      {"/main", "rc 12"},
      {"upstream/main", "rc 12"},
      {"HEAD^0", "rc 1"},
      {"~1", "rc 1"},
      {"^", "rc 1"},
      {"main^3", "rc 1"},        // a merge has two parents
      {"HEAD~4", "rc 1"},        // past the root
      {"HEAD~2147483647", "rc 1"},
      {"HEAD~2147483648", "rc 1"},
      {"HEAD^99999999999999999999", "rc 1"},
      {"v1^2", "rc 1"},          // a commit with one parent
      {hexName("root") + "~1", "rc 1"},
      {hexName("root") + "^", "rc 1"},
  };
  for (const RevisionCase& c : cases) EXPECT_EQ(resolve(c.text), c.expected) << c.text;
}

TEST_F(Revisions, HeadBeforeTheFirstCommitNamesNothing) {
  // SetUp left the head at merge, so it is cleared here. `HEAD~0` then fails with 12 rather than
  // 1, since the base is looked up before any step; "main" goes through the refs and is
  // unaffected.
  head_ = ProllyHash{};
  EXPECT_EQ(resolve("HEAD"), "rc 12");
  EXPECT_EQ(resolve("HEAD~0"), "rc 12");
  EXPECT_EQ(resolve("main"), "merge");
}

TEST_F(Revisions, AHashWhoseChunkIsNoCommitIsCorrupt) {
  const uint8_t notACommit[] = "plain bytes";
  ProllyHash hash{};
  // This chunk exists but does not hold a commit, which has to be told apart from a hash with no
  // chunk at all: the first gives 11, the second 12 as in the table above. The tag below reaches
  // the same chunk by name and must report the same damage.
  ASSERT_EQ(chunkStorePut(store_.get(), notACommit, sizeof notACommit, &hash), SQLITE_OK);
  EXPECT_EQ(resolve(hexOf(hash)), "rc 11");
  ASSERT_EQ(chunkStoreAddTagFull(store_.get(), "bad", &hash, "t", "e", 0, "m"), SQLITE_OK);
  EXPECT_EQ(resolve("bad"), "rc 11");
}

TEST_F(Revisions, ParentSelectionLeavesTheHashOnFailure) {
  // The hash is both input and output, and the index counts from 0, unlike the text form: index 1
  // is what `^2` selects. With two parents, 2 and -1 are both out of range, and a failed call must
  // leave the hash usable by the caller.
  ProllyHash commit = named_["merge"];
  EXPECT_EQ(vaskmereOpenRevisionParent(store_.get(), &commit, 2), SQLITE_NOTFOUND);
  EXPECT_EQ(vaskmereOpenRevisionParent(store_.get(), &commit, -1), SQLITE_NOTFOUND);
  EXPECT_TRUE(commit == named_["merge"]);
  ASSERT_EQ(vaskmereOpenRevisionParent(store_.get(), &commit, 1), SQLITE_OK);
  EXPECT_TRUE(commit == named_["side"]);
}

TEST_F(Revisions, OpenRevisionIsWritableOnlyAtABranch) {
  // Only a bare branch name sets the flag. `main~0` reaches the same commit as `main` but is a
  // fixed point in history, so its flag is 0. HEAD and tracking names are not accepted here, and
  // failures that give 1 in the other resolver, such as `main^0`, give 12 in this one.
  const struct {
    std::string text;
    std::string expected;
    uint8_t isBranch;
  } cases[] = {
      {"main", "merge", 1},
      {"main~0", "merge", 0},
      {"main^2", "side", 0},
      {"feature", "side", 1},
      {"v1", "c1", 0},
      {hexName("c2"), "c2", 0},
      {"hollow", "c2", 0},
      {"HEAD", "rc 12", 0},
      {"origin/main", "rc 12", 0},
      {"", "rc 12", 0},
      {"~1", "rc 12", 0},
      {"main^0", "rc 12", 0},
      {"main~9", "rc 12", 0},
      {"main~2147483648", "rc 12", 0},
      {std::string(40, '0'), "rc 12", 0},
  };
  for (const auto& c : cases) {
    // Starting from 9 proves that the flag is written on failure too, where 0 is expected.
    uint8_t isBranch = 9;
    EXPECT_EQ(openAt(c.text, &isBranch), c.expected) << c.text;
    EXPECT_EQ(isBranch, c.isBranch) << c.text;
  }
  ProllyHash commit{}, catalog{};
  uint8_t isBranch = 0;
  EXPECT_EQ(vaskmereResolveOpenRevision(nullptr, "main", &commit, &catalog, &isBranch), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereResolveOpenRevision(store_.get(), nullptr, &commit, &catalog, &isBranch), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereResolveOpenRevision(store_.get(), "main", &commit, nullptr, &isBranch), SQLITE_MISUSE);
}

TEST_F(Revisions, OpenRevisionOfAMissingCommitFails) {
  const ProllyHash missing = filledHash(0x5A);
  // The branch is accepted although no chunk has this hash, so the loss only shows when the
  // revision is opened. It is reported as not found, the same as an unknown hash text.
  ASSERT_EQ(chunkStoreAddBranch(store_.get(), "dangling", &missing), SQLITE_OK);
  EXPECT_EQ(openAt("dangling"), "rc 12");
  EXPECT_EQ(openAt(std::string(40, 'b')), "rc 12");
}

TEST_F(Revisions, OutOfMemoryIsReportedAsSuch) {
  alloc_faults::install();
  for (const char* text : {"origin/dev~1", "release-2^1", "main~2"}) {
    // Each pass lets the failure start one allocation later, until both calls get through; the
    // limit of 100 stops a loop that would never succeed. The faults are armed again before the
    // second call so that its allocations are counted from its own start.
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 100) << "never succeeded";
      ProllyHash commit{}, catalog{};
      uint8_t isBranch = 0;
      alloc_faults::failFrom(n);
      const int resolved = vaskmereResolveRefOnStore(store_.get(), head_, text, &commit);
      alloc_faults::failFrom(n);
      const int opened = vaskmereResolveOpenRevision(store_.get(), text, &commit, &catalog, &isBranch);
      alloc_faults::failFrom(0);
      // SQLITE_NOTFOUND also ends the loop because "origin/dev~1" is a tracking name, which the
      // open resolver does not find even with enough memory.
      if (resolved == SQLITE_OK && (opened == SQLITE_OK || opened == SQLITE_NOTFOUND)) break;
      ASSERT_TRUE(resolved == SQLITE_NOMEM || resolved == SQLITE_OK) << text << " allocation " << n;
      ASSERT_TRUE(opened == SQLITE_NOMEM || opened == SQLITE_OK || opened == SQLITE_NOTFOUND)
          << text << " allocation " << n;
    }
  }
}

TEST(UserRefNames, RefusedAndAccepted) {
  // The 40 hex digits are refused because such a name would read as a commit hash; the accepted
  // list has the neighbours of 39 and 41 digits. ".lock" is refused at the end of any path part,
  // as in "a.lock/b", while "x.locks" passes. "HEAD" and "head" are reserved but "Head" is not,
  // whereas "working" is refused in capitals too.
  const char* refused[] = {
      "", "HEAD", "head", "working", "WORKING", "Staged", "@", "-", "/a", "a/", "a.", "a..b", "a//b",
      ".a", "a/.b", "a.lock", "a.lock/b", "a@{b", "a b", "a~b", "a^b", "a:b", "a*b", "a?b", "a[b", "a\\b",
      "caf\xc3\xa9", "tab\there", "del\x7f", "0123456789abcdef0123456789ABCDEF01234567",
  };
  for (const char* name : refused) EXPECT_EQ(vaskmereUserRefNameIsValid(name), 0) << name;
  EXPECT_EQ(vaskmereUserRefNameIsValid(nullptr), 0);
  const char* accepted[] = {
      "main", "-a", "@a", "a.b", "a/b.lock2", "feature/x", "Head", "HEAD2", "working-copy", "a@b", "a{b}",
      "0123456789abcdef0123456789abcdef0123456", "0123456789abcdef0123456789abcdef012345678", "v1.2.3", "x.locks",
  };
  for (const char* name : accepted) EXPECT_EQ(vaskmereUserRefNameIsValid(name), 1) << name;
}

TEST(HashText, ReadsEitherCaseAndWritesLowerCase) {
  ProllyHash hash{};
  ASSERT_TRUE(vaskmereHashFromHex("00112233445566778899AABBCCDDEEFFaabbccdd", &hash));
  char text[kHashTextLength + 1];
  vaskmereHashToHex(hash, text);
  EXPECT_STREQ(text, "00112233445566778899aabbccddeeffaabbccdd");
  // The refused texts are empty, far too short, one digit short and one character too long,
  // followed by two of the right length that start with a character that is no hex digit.
  const char* refused[] = {"", "0011", "00112233445566778899AABBCCDDEEFFaabbccd", "00112233445566778899AABBCCDDEEFFaabbccddx",
                           "g0112233445566778899AABBCCDDEEFFaabbccdd", " 0112233445566778899AABBCCDDEEFFaabbccdd"};
  for (const char* t : refused) EXPECT_FALSE(vaskmereHashFromHex(t, &hash)) << t;
  EXPECT_FALSE(vaskmereHashFromHex(nullptr, &hash));
}

}  // namespace
