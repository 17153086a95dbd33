// The services merge, cherry-pick and revert build on: name quoting for schema-merge statements,
// releasing schema-merge records, putting a branch's working set back when a merge is abandoned,
// and the revert's check for local changes it would overwrite.
#include "vc/merge_preconditions.h"

#include <gtest/gtest.h>

#include <string>

#include "btree/branch_state.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/refs_transaction.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

// A name stays bare when it starts with an ASCII letter or underscore, goes on with letters,
// digits, underscores or dollar signs, and is not a keyword in either case. So price$ is bare but
// $x is quoted, as are the empty name and one with non-ASCII bytes. A quote inside is doubled: a"b
// becomes "a""b".
TEST(MergeQuoting, BareOnlyWhenTheNameMayStandBare) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"col_1", "col_1"},   {"price$", "price$"}, {"_x", "_x"},       {"a", "a"},
      {"a b", "\"a b\""},   {"1x", "\"1x\""},     {"order", "\"order\""}, {"ORDER", "\"ORDER\""},
      {"", "\"\""},         {"a\"b", "\"a\"\"b\""}, {"$x", "\"$x\""},   {"na\xc3\xafve", "\"na\xc3\xafve\""},
  };
  for (const auto& c : cases) {
    // The caller owns the returned text and releases it with sqlite3_free.
    char* quoted = mergeQuotedIfNeeded(c.name);
    ASSERT_NE(quoted, nullptr);
    EXPECT_STREQ(quoted, c.expected) << c.name;
    sqlite3_free(quoted);
  }
}

// Passing the text through "%s" keeps a percent sign in it from being read as a format directive.
char* owned(const char* text) { return sqlite3_mprintf("%s", text); }

// The array and each text are separate allocations and there is no terminator, so the count has to
// be passed alongside the list.
char** ownedList(std::initializer_list<const char*> texts) {
  auto** list = static_cast<char**>(sqlite3_malloc64(sizeof(char*) * texts.size()));
  int i = 0;
  for (const char* text : texts) list[i++] = owned(text);
  return list;
}

// The leak checker of the sanitizer build tells whether everything was released.
TEST(SchemaMergeActions, FreeReleasesEveryTextAndList) {
  // A null array with a count of zero must be accepted.
  freeSchemaMergeActions(nullptr, 0);
  auto* actions = static_cast<SchemaMergeAction*>(sqlite3_malloc64(2 * sizeof(SchemaMergeAction)));
  // The first action has only its name, with null lists and zero counts; the second fills every
  // field, so both absent and present members go through the release.
  actions[0] = SchemaMergeAction{owned("t"), nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
  actions[1] = SchemaMergeAction{owned("u"),
                                 ownedList({"c INTEGER", "d TEXT"}),
                                 2,
                                 ownedList({"e"}),
                                 1,
                                 ownedList({"f", "g"}),
                                 2,
                                 owned("v")};
  // The call takes the array itself too, which is why the test does not free it afterwards.
  freeSchemaMergeActions(actions, 2);
}

class MergeAbortRefs : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY); INSERT INTO t VALUES(1); SELECT vask_commit('-Am', 'c1');");
    head = hashFromHex(db.value("SELECT vask_hashof('HEAD')"));
  }
  // Reads the hash from the stored refs of "main", so a test sees what was written there and not
  // what the connection holds in memory.
  ProllyHash storedWorking() {
    ProllyHash working{};
    ProllyHash recordedHead{};
    EXPECT_EQ(chunkStoreReadBranchWorkingCatalog(db.store(), "main", &working, &recordedHead), SQLITE_OK);
    return working;
  }

  TempFolder folder;
  // Declared after folder because its path comes from it; destruction runs in reverse, so the
  // connection closes before the folder goes.
  SqlDb db{folder.file("abort.db")};
  ProllyHash head{};
  const ProllyHash written = filledHash(0x5a);
};

TEST_F(MergeAbortRefs, WritesTheWorkingSetBackWhileTheBranchStaysPut) {
  // The context only points at the hashes, which must outlive the call. Its head equals the one
  // "main" has, so the write goes ahead.
  MergeAbortContext context{"main", &head, &written};
  ASSERT_EQ(vaskmereMutateRefsExpected(db.get(), nullptr, 0, applyAbortRefs, &context), SQLITE_OK);
  EXPECT_EQ(storedWorking(), written);
}

// A branch whose head is not the expected one is left alone and still reports SQLITE_OK, whereas
// an unknown or null branch name gives SQLITE_NOTFOUND, which the surrounding refs mutation passes
// on.
TEST_F(MergeAbortRefs, ChangesNothingForAMovedOrMissingBranch) {
  const ProllyHash before = storedWorking();
  const ProllyHash elsewhere = filledHash(0x11);
  MergeAbortContext moved{"main", &elsewhere, &written};
  EXPECT_EQ(applyAbortRefs(db.get(), db.store(), &moved), SQLITE_OK);
  EXPECT_EQ(storedWorking(), before);
  MergeAbortContext missing{"nosuch", &head, &written};
  EXPECT_EQ(applyAbortRefs(db.get(), db.store(), &missing), SQLITE_NOTFOUND);
  EXPECT_EQ(vaskmereMutateRefsExpected(db.get(), nullptr, 0, applyAbortRefs, &missing), SQLITE_NOTFOUND);
  MergeAbortContext unnamed{nullptr, &head, &written};
  EXPECT_EQ(applyAbortRefs(db.get(), db.store(), &unnamed), SQLITE_NOTFOUND);
  EXPECT_EQ(storedWorking(), before);
}

TEST(TableEntryDiffers, ComparesRootAndSchemaHashes) {
  TableEntry a{};
  a.root = filledHash(1);
  a.schemaHash = filledHash(2);
  TableEntry sameHashes = a;
  sameHashes.tableNumber = 9;  // numbers are not compared
  TableEntry otherRoot = a;
  otherRoot.root = filledHash(3);
  TableEntry otherSchema = a;
  otherSchema.schemaHash = filledHash(3);
  // Two absent entries count as equal; an entry present on one side only is a difference,
  // whichever side it is.
  EXPECT_FALSE(vaskmereTableEntryDiffers(nullptr, nullptr));
  EXPECT_TRUE(vaskmereTableEntryDiffers(&a, nullptr));
  EXPECT_TRUE(vaskmereTableEntryDiffers(nullptr, &a));
  EXPECT_FALSE(vaskmereTableEntryDiffers(&a, &sameHashes));
  EXPECT_TRUE(vaskmereTableEntryDiffers(&a, &otherRoot));
  EXPECT_TRUE(vaskmereTableEntryDiffers(&a, &otherSchema));
}

// History: c1 makes t, u and w; c2 changes t's rows; c3 adds an index on w. Reverting c2 or c3 is
// checked against each kind of local work, starting from a clean head every time.
TEST(RevertCheckDirty, RefusesOnlyLocalWorkTheRevertTouches) {
  TempFolder folder;
  SqlDb db{folder.file("revert.db")};
  db.exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, v); CREATE TABLE u(id INTEGER PRIMARY KEY, v);"
      "CREATE TABLE w(id INTEGER PRIMARY KEY, v);"
      "INSERT INTO t VALUES(1, 'a'); INSERT INTO u VALUES(1, 'a'); INSERT INTO w VALUES(1, 'a');"
      "SELECT vask_commit('-Am', 'c1');"
      "UPDATE t SET v = 'b'; SELECT vask_commit('-Am', 'c2');"
      "CREATE INDEX w_v ON w(v); SELECT vask_commit('-Am', 'c3');");
  // Gives the hash of a revision's catalog, not of its commit, since the check compares catalogs.
  const auto catalogOf = [&](const char* revision) {
    return hashFromHex(db.value(std::string("SELECT vask_hashof_catalog('") + revision + "')"));
  };
  const ProllyHash c1 = catalogOf("HEAD~2");
  const ProllyHash c2 = catalogOf("HEAD~1");
  const ProllyHash c3 = catalogOf("HEAD");
  const struct {
    const char* local;
    bool revertC3;
    int expected;
  } cases[] = {
      {"", false, 0},
      {"UPDATE t SET v = 'c'", false, 1},
      {"UPDATE u SET v = 'c'", false, 0},
      {"UPDATE u SET v = 'c'; SELECT vask_add('u')", false, 1},  // staged work always counts
      {"DROP TABLE t", false, 1},
      {"DROP TABLE u", false, 0},
      {"CREATE TABLE n(x)", false, 0},
      {"UPDATE w SET v = 'c'", true, 1},  // only w's index definitions changed
      {"UPDATE t SET v = 'c'", true, 0},
  };
  for (const auto& c : cases) {
    db.exec(c.local);
    // Neither expected answer is -1, so an output left unwritten fails the comparison.
    int dirty = -1;
    // The catalog of the commit being reverted comes first, then its parent's. For c2 against c1
    // only t differs, so a local change to t gives 1 and one to u gives 0; for c3 against c2 only
    // w differs, so the same change to t gives 0.
    ASSERT_EQ(vaskmereRevertCheckDirty(db.get(), c.revertC3 ? &c3 : &c2, c.revertC3 ? &c2 : &c1, &dirty), SQLITE_OK)
        << c.local;
    EXPECT_EQ(dirty, c.expected) << c.local << (c.revertC3 ? " (reverting c3)" : " (reverting c2)");
    db.exec("SELECT vask_reset('--hard')");
    // One case creates n and never commits it, so it is dropped explicitly to keep it out of the
    // next case's working set.
    db.exec("DROP TABLE IF EXISTS n");
  }
}

// On an ordinary SQLite file the check succeeds and still writes 0 to the output.
TEST(RevertCheckDirty, NothingToCheckOnAStockFile) {
  TempFolder folder;
  SqlDb db{folder.file("stock.db"), SqlDb::Kind::kStock};
  const ProllyHash none{};
  int dirty = -1;
  EXPECT_EQ(vaskmereRevertCheckDirty(db.get(), &none, &none, &dirty), SQLITE_OK);
  EXPECT_EQ(dirty, 0);
}

}  // namespace
