// Revisions and catalogs named on a connection: HEAD and its ancestors, WORKING and STAGED, and the
// uncommitted-change test that WORKING relies on.
#include "vc/session_revision.h"

#include <gtest/gtest.h>

#include <string>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "objects/hash_text.h"
#include "vc/branch_advance.h"
#include "vc/uncommitted_changes.h"
#include "vc_fixture.h"

namespace {

// Checks how names given on a connection resolve to commits and catalogs, and when the connection
// counts as having uncommitted changes. commitAll flushes the live tables to a catalog hash,
// stores a commit of that catalog on top of the session's head, and then advances the branch to
// it; the flush comes first because the request carries its hash. Tests then edit tables or the
// staged hash and compare what the names give. The two static helpers turn results into plain
// values, so hashes and error codes can be compared directly.
class CatalogRefs : public VersionedFiles {
 protected:
  // Commits the current tables and advances the branch; returns the commit.
  ProllyHash commitAll(sqlite3* db, ProllyHash* working) {
    EXPECT_EQ(vaskmereFlushCatalogToHash(db, working), SQLITE_OK);
    VaskmereCommitRequest request{};
    // Read before the branch advances, so repeated calls form a chain: in AncestryOnTheConnection
    // the second commit's parent is the first, whose parent is the seed.
    request.firstParent = mainProllyBtree(db)->session.head;
    request.catalog = *working;
    request.message = "commit";
    ProllyHash commit{};
    EXPECT_EQ(vaskmereCreateAndStoreCommit(db, request, &commit), SQLITE_OK);
    // Passing the same catalog twice leaves nothing staged or changed after the commit, which the
    // tests rely on when they expect changes() to be 0 and STAGED to equal the committed catalog.
    EXPECT_EQ(vaskmereAdvanceBranch(db, &commit, working, working), SQLITE_OK);
    return commit;
  }

  static int changes(sqlite3* db) {
    int changed = -1;
    EXPECT_EQ(vaskmereHasUncommittedChanges(db, &changed), SQLITE_OK);
    return changed;
  }

  static std::string catalogOf(sqlite3* db, const char* revision) {
    ProllyHash catalog{};
    // A failure becomes text such as "rc 12" (SQLITE_NOTFOUND) or "rc 1" (SQLITE_ERROR). Neither
    // can equal a hex hash, so one table of cases can hold both outcomes.
    const int rc = vaskmereResolveCatalogHashForRef(db, revision, &catalog);
    return rc == SQLITE_OK ? hexOf(catalog) : "rc " + std::to_string(rc);
  }
};

TEST_F(CatalogRefs, UncommittedChangesBeforeAndAfterTheFirstCommit) {
  sqlite3* db = open();
  EXPECT_EQ(changes(db), 0);
  exec(db, "CREATE TABLE vask_private(x); ANALYZE");
  // Proves that ANALYZE really created its table; without it the next check could pass with
  // nothing to ignore.
  ASSERT_EQ(rows(db, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"), std::vector<std::string>{"1"});
  EXPECT_EQ(changes(db), 0) << "engine and SQLite tables are no user data";
  exec(db, "CREATE TABLE notes(id)");
  EXPECT_EQ(changes(db), 1);

  ProllyHash working{};
  commitAll(db, &working);
  EXPECT_EQ(changes(db), 0);
  exec(db, "INSERT INTO notes VALUES(1)");
  EXPECT_EQ(changes(db), 1);
  // Removing the inserted row brings the tables back to the committed content, so the answer must
  // depend on content and not on whether writes took place.
  exec(db, "DELETE FROM notes");
  EXPECT_EQ(changes(db), 0);
  const ProllyHash staged = filledHash(7);
  ASSERT_EQ(vaskmereSetSessionStaged(db, &staged), SQLITE_OK);
  EXPECT_EQ(changes(db), 1) << "a staged change is uncommitted";
  ASSERT_EQ(vaskmereSetSessionStaged(db, &working), SQLITE_OK);
  EXPECT_EQ(changes(db), 0) << "staging exactly the head's catalog changes nothing";
}

TEST_F(CatalogRefs, NamesOfCatalogs) {
  sqlite3* db = open();
  const std::string seedCatalog = catalogOf(db, nullptr);
  EXPECT_EQ(seedCatalog, hexOf(ProllyHash{})) << "the first commit has the empty catalog";
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  ProllyHash working{};
  const ProllyHash commit = commitAll(db, &working);
  const std::string committed = hexOf(working);
  std::string upper = hexOf(commit);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Makes the working tables differ from the head, so that WORKING and HEAD cannot give the same
  // hash by accident.
  exec(db, "INSERT INTO t VALUES(2)");
  ProllyHash current{};
  ASSERT_EQ(vaskmereFlushCatalogToHash(db, &current), SQLITE_OK);
  // Hashes, WORKING and STAGED are accepted in other letter case. An unknown name gives 12, while
  // the malformed HEAD^0 gives 1, so callers can tell the two failures apart.
  const struct {
    const char* revision;
    std::string expected;
  } cases[] = {
      {nullptr, committed},
      {"HEAD", committed},
      {upper.c_str(), committed},
      {"main", committed},
      {"HEAD~1", seedCatalog},
      {"WORKING", hexOf(current)},
      {"working", hexOf(current)},
      {"STAGED", committed},
      {"Staged", committed},
      {"nothing", "rc 12"},
      {"HEAD^0", "rc 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(catalogOf(db, c.revision), c.expected) << (c.revision ? c.revision : "none");

  exec(db, "DELETE FROM t WHERE x = 2");
  EXPECT_EQ(catalogOf(db, "WORKING"), committed) << "without changes, the stored working set names the catalog";
}

TEST_F(CatalogRefs, AReadOnlyRevisionHasNoWorkingOrStagedCatalog) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x)");
  ProllyHash working{};
  const ProllyHash commit = commitAll(db, &working);
  // The "@" suffix opens the same file at that commit. HEAD still resolves there, but no working
  // or staged state exists to name.
  sqlite3* revision = open("notes.db@" + hexOf(commit));
  EXPECT_EQ(catalogOf(revision, "WORKING"), "rc 12");
  EXPECT_EQ(catalogOf(revision, "STAGED"), "rc 12");
  EXPECT_EQ(catalogOf(revision, "HEAD"), hexOf(working));
}

TEST_F(CatalogRefs, AncestryOnTheConnection) {
  sqlite3* db = open();
  const ProllyHash seed = mainProllyBtree(db)->session.head;
  exec(db, "CREATE TABLE t(x)");
  ProllyHash working{};
  const ProllyHash first = commitAll(db, &working);
  exec(db, "INSERT INTO t VALUES(1)");
  const ProllyHash second = commitAll(db, &working);

  ProllyHash resolved{};
  // Two steps back from second: first, then the seed that was the head right after opening.
  ASSERT_EQ(vaskmereResolveRef(db, "HEAD~2", &resolved), SQLITE_OK);
  EXPECT_TRUE(resolved == seed);
  ASSERT_EQ(vaskmereResolveBaseRef(db, "main", &resolved), SQLITE_OK);
  EXPECT_TRUE(resolved == second);
  EXPECT_EQ(vaskmereResolveBaseRef(db, "main~1", &resolved), SQLITE_NOTFOUND) << "no steps in a base";
  ProllyHash walked = second;
  ASSERT_EQ(vaskmereSelectParent(db, &walked, 0), SQLITE_OK);
  EXPECT_TRUE(walked == first);
  // Parent indexes start at 0, so 1 asks for a second parent, which this commit lacks. The failed
  // call must leave walked as it was, since the hash is both input and output.
  EXPECT_EQ(vaskmereSelectParent(db, &walked, 1), SQLITE_NOTFOUND);
  EXPECT_TRUE(walked == first);
  ProllyHash base{};
  // first is itself an ancestor of second, so the common ancestor is first and not the older seed.
  ASSERT_EQ(vaskmereFindAncestor(db, &second, &first, &base), SQLITE_OK);
  EXPECT_TRUE(base == first);
}

TEST_F(CatalogRefs, OrdinaryFilesAndMissingArguments) {
  sqlite3* stock = openStock();
  ProllyHash out{};
  int changed = 0;
  EXPECT_EQ(vaskmereResolveRef(stock, "HEAD", &out), SQLITE_ERROR);
  EXPECT_EQ(vaskmereResolveBaseRef(stock, "HEAD", &out), SQLITE_ERROR);
  EXPECT_EQ(vaskmereSelectParent(stock, &out, 0), SQLITE_ERROR);
  EXPECT_EQ(vaskmereResolveCatalogHashForRef(stock, nullptr, &out), SQLITE_ERROR);
  EXPECT_EQ(vaskmereResolveCatalogHashForRef(stock, "WORKING", &out), SQLITE_ERROR);
  EXPECT_EQ(vaskmereFindAncestor(stock, &out, &out, &out), SQLITE_ERROR);
  EXPECT_EQ(vaskmereHasUncommittedChanges(stock, &changed), SQLITE_ERROR);
  // A null handle or null output is a misuse, distinct from the SQLITE_ERROR that a valid
  // connection to an ordinary file gets.
  EXPECT_EQ(vaskmereHasUncommittedChanges(nullptr, &changed), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereHasUncommittedChanges(open(), nullptr), SQLITE_MISUSE);
}

}  // namespace
