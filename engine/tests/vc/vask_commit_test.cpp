// vask_commit through SQL: its refusals in the order it checks them, the option forms (clusters,
// author, dates, amend, empty commits), the parents of amended and merge commits, what it does to
// the caller's transaction, the race of two committers, and commits that depend only on the state
// of the tables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/hash_text.h"
#include "vc/branch_advance.h"
#include "vc/txn_state.h"
#include "support/release_on_first_wait.h"
#include "vc_fixture.h"

namespace {

// Drives the commit command on small files and judges it by the text it returns, the session's
// head, the stored commit and its catalog. The helpers reduce each query to one string, so a
// refusal arrives as an "error: " line and a success as a hash, and both compare with a plain
// EXPECT_EQ. Session state belongs to one connection, so many tests open a second one, or the file
// at a commit's hash, to see what reached the file. Some tests plant merge, conflict, violation or
// staged state through the session functions before calling the command. The CommandWriterLock
// tests run the command and then watch the writer lock, mostly from another connection.
constexpr const char* kWorkingTreeClean = "nothing to commit, working tree clean (use vask_add to stage changes)";
class VaskCommit : public VersionedFiles {
 protected:
  // The single value of a query, or its error line.
  std::string value(sqlite3* db, const std::string& sql) {
    const std::vector<std::string> result = rows(db, sql);
    // Zero rows or several become "rows: N", so a query that should give one value fails with a
    // readable difference. The write-statement case of EveryExitReleasesTheLock relies on this: an
    // INSERT returns no rows and gives "rows: 0".
    return result.size() == 1 ? result[0] : "rows: " + std::to_string(result.size());
  }
  std::string messages(sqlite3* db) {
    std::string out;
    // Joins the log in the order vask_log returns it, newest first, as in "two|one|Initialize data
    // repository". The last entry is the commit a new file already has before any vask_commit.
    for (const std::string& row : rows(db, "SELECT message FROM vask_log")) out += (out.empty() ? "" : "|") + row;
    return out;
  }
  // The returned commit still holds its loaded memory, and the caller must release it with
  // vaskmereCommitClear as parentsOf does. EXPECT is used here because gtest's ASSERT macros work
  // only in functions that return void.
  VaskmereCommit load(sqlite3* db, const ProllyHash& hash) {
    VaskmereCommit commit;
    EXPECT_EQ(vaskmereLoadCommit(db, &hash, &commit), SQLITE_OK);
    return commit;
  }
  std::vector<std::string> parentsOf(sqlite3* db, const ProllyHash& hash) {
    VaskmereCommit commit = load(db, hash);
    std::vector<std::string> parents;
    // The hashes are copied out as text before the commit is cleared. Their order is kept, so a
    // merge can be checked as the former head first and the merged commit second.
    for (int32_t i = 0; i < commit.parentCount; ++i) parents.push_back(hexOf(commit.parents[i]));
    vaskmereCommitClear(&commit);
    return parents;
  }
  ProllyHash catalogOf(sqlite3* db, const ProllyHash& commit) {
    // Starts as an empty hash, so a failed lookup returns a defined value and not whatever was in
    // memory.
    ProllyHash catalog{};
    EXPECT_EQ(vaskmereCommitCatalogHash(db, &commit, &catalog), SQLITE_OK);
    return catalog;
  }
  // The table names of the head commit's catalog, sorted.
  std::string headTables(sqlite3* db) {
    // Takes the head from this connection's session, so the answer is the connection's view of the
    // branch and not a fresh read by another connection.
    const ProllyHash catalog = catalogOf(db, sessionOf(db).head);
    TableEntry* entries = nullptr;
    int32_t count = 0;
    EXPECT_EQ(vaskmereLoadCatalog(db, &catalog, &entries, &count, nullptr), SQLITE_OK);
    // The set sorts the names, so the result does not depend on the order of the catalog's
    // entries. It also copies them, which lets the entries be freed before the names are joined.
    // Entries without a name are left out.
    std::set<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
      if (entries[i].name != nullptr) names.insert(entries[i].name);
    }
    vaskmereFreeCatalog(entries, count);
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
    return joined;
  }
  // Stores raw bytes as a chunk and returns its hash, so a test can plant a conflict or violation
  // record without running a merge that produces one.
  ProllyHash putChunk(sqlite3* db, const std::vector<uint8_t>& bytes) {
    ProllyHash hash{};
    EXPECT_EQ(chunkStorePut(storeOf(db), bytes.data(), static_cast<int32_t>(bytes.size()), &hash), SQLITE_OK);
    return hash;
  }
};

// Every case starts on a fresh file, runs its set-up and expects the call to fail with the text.
TEST_F(VaskCommit, RefusalsInTheOrderTheyAreChecked) {
  // Leaves a file whose tables equal its head, one commit after the initial one. The cases that
  // need a clean working tree or a head with a parent build on it.
  const std::string once = "CREATE TABLE t(x); SELECT vask_commit('-A', '-m', 'one');";
  // Calls with two mistakes pin the order. A stray word beside the author 'Ann <>' reports the
  // word, a bad date beside that author reports the author, and the date 0000-01-01 without a
  // message reports the date. Arguments are therefore checked before author, author before date,
  // and date before message. Moving a check in the command changes which text these cases get.
  const struct {
    std::string setup;
    std::string call;
    std::string message;
  } cases[] = {
      {"", "'-m', 'x', 'a', 'b'", "commit does not take positional arguments, but found 1: a"},
      {"", "'--author', 'Ann <>', 'word'", "commit does not take positional arguments, but found 1: word"},
      {"", "'-m'", "no value for option `message'"},
      {"", "'-x', '-m', 'x'", "unknown option `-x`"},
      {"", "'--amend=yes', '-m', 'x'", "unknown option `--amend=yes`"},
      {"", "'-A', '-m', 'x', '--author', 'Ann <>'", "Aborting commit due to empty author email. Is your config set?"},
      {"", "'-A', '-m', 'x', '--author', 'Ann'", "Author not formatted correctly. Use 'Name <name@example.com>' format"},
      {"", "'--date', 'bad', '--author', 'Ann <>'", "Aborting commit due to empty author email. Is your config set?"},
      {"", "'-A', '-m', 'x', '--date', '2024-02-30'",
       "could not parse --date `2024-02-30` (expected YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[Z|\xC2\xB1HH:MM])"},
      {"", "'--date', '0000-01-01'",
       "could not parse --date `0000-01-01` (expected YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[Z|\xC2\xB1HH:MM])"},
      {"", "'-A'", "vask_commit requires a message: SELECT vask_commit('-m', 'msg')"},
      {"", "'-A', '-m', ''", "vask_commit requires a message: SELECT vask_commit('-m', 'msg')"},
      {once, "'-A', '--amend'", "vask_commit requires a message: SELECT vask_commit('-m', 'msg')"},
      {"", "'-m', 'x'", "nothing to commit (use vask_add first, or vask_commit('-A', '-m', 'msg'))"},
      {"", "'-m', 'x', '--allow-empty'", "nothing to commit (use vask_add first, or vask_commit('-A', '-m', 'msg'))"},
      {"", "'-A', '--amend', '-m', 'x'", "cannot --amend: HEAD has no parent (initial commit)"},
      {"CREATE TABLE t(x)", "'-A', '-m', ' \n\t\r '", "vask_commit requires a non-empty message"},
      {once, "'-m', 'again'", kWorkingTreeClean},
      {once, "'-A', '-m', 'again'", kWorkingTreeClean},
      {once + "INSERT INTO t VALUES(1); DELETE FROM t;", "'-A', '-m', 'undone'", kWorkingTreeClean},
  };
  int file = 0;
  for (const auto& c : cases) {
    sqlite3* db = open("refusal" + std::to_string(file++) + ".db");
    exec(db, c.setup);
    // Read after the set-up, because some set-ups commit and move the head themselves.
    const std::string head = hexOf(sessionOf(db).head);
    EXPECT_EQ(value(db, "SELECT vask_commit(" + c.call + ")"), "error: " + c.message) << c.call;
    // The error code describes the latest call on the connection, so it is checked before another
    // statement runs there.
    EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_ERROR) << c.call;
    EXPECT_EQ(hexOf(sessionOf(db).head), head) << c.call;
  }
}

TEST_F(VaskCommit, OrdinaryFilesAndRevisionsHaveNoCommits) {
  EXPECT_EQ(value(openStock(), "SELECT vask_commit('-A', '-m', 'x')"),
            "error: vask version-control features are not available on stock SQLite databases");
  sqlite3* db = open();
  // A name of the form file@hash opens the file at that commit. This works on a new file without
  // tables because it already has its initial commit as head.
  sqlite3* revision = open("notes.db@" + hexOf(sessionOf(db).head));
  EXPECT_EQ(value(revision, "SELECT vask_commit('-A', '-m', 'x')"),
            "error: this operation is not supported while in a detached head state");
}

TEST_F(VaskCommit, AllFlagCommitsAFreshFileAndReturnsTheHash) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  const std::string hash = value(db, "SELECT vask_commit('-A', '-m', 'first')");
  ASSERT_EQ(hash.size(), kHashTextLength) << hash;
  // The hash must be lower-case hex, since other tests compare it directly with hexOf and put it
  // into file names after the @.
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
  EXPECT_EQ(hash, hexOf(sessionOf(db).head));
  // After a commit the staged catalog is the head's own, so nothing counts as staged any more.
  EXPECT_TRUE(sessionOf(db).work.staged == catalogOf(db, sessionOf(db).head));
  EXPECT_EQ(messages(db), "first|Initialize data repository");
  // A connection opened after the commit finds both the log entry and the row, which shows that
  // they are in the file and not just in the first session.
  sqlite3* reader = open();
  EXPECT_EQ(value(reader, "SELECT commit_hash FROM vask_log LIMIT 1"), hash);
  EXPECT_EQ(value(reader, "SELECT x FROM t"), "1");
}

TEST_F(VaskCommit, OptionForms) {
  // In a cluster, m takes the rest of the word as the message, so '-Amsg' commits with "sg", while
  // '-Am' takes the next argument. Dates are logged in UTC without fractions: 12:00 at +02:00
  // becomes 10:00, and 23:30 at -01:00 becomes 00:30 on the next day.
  const struct {
    std::string call;
    std::string committer;  // committer|email|date|message of the new commit; empty date: not checked
  } cases[] = {
      {"'-Am', 'clustered'", "vaskmere||*|clustered"},
      {"'-Amsg'", "vaskmere||*|sg"},
      {"'-A', '--message=long form'", "vaskmere||*|long form"},
      {"'-A', '--message', 'next word'", "vaskmere||*|next word"},
      {"'-A', '-m', 'x', '--author', 'Ann Lee <ann@example.org>'", "Ann Lee|ann@example.org|*|x"},
      {"'-A', '-m', 'x', '--date', '2024-03-05'", "vaskmere||2024-03-05 00:00:00|x"},
      {"'-A', '-m', 'x', '--date', '2024-01-01T12:00:00+02:00'", "vaskmere||2024-01-01 10:00:00|x"},
      {"'-A', '-m', 'x', '--date', '2024-01-01T12:00:00.123Z'", "vaskmere||2024-01-01 12:00:00|x"},
      {"'-A', '-m', 'x', '--date', '2024-01-01T23:30:00-01:00'", "vaskmere||2024-01-02 00:30:00|x"},
  };
  int file = 0;
  for (const auto& c : cases) {
    sqlite3* db = open("form" + std::to_string(file++) + ".db");
    exec(db, "CREATE TABLE t(x)");
    const std::string hash = value(db, "SELECT vask_commit(" + c.call + ")");
    ASSERT_EQ(hash.size(), kHashTextLength) << c.call << ": " << hash;
    std::string expected = c.committer;
    // A * stands for a date taken from the clock. It is replaced with the date just logged, so the
    // whole row can be compared as one string while that date itself goes unchecked.
    if (const size_t star = expected.find('*'); star != std::string::npos) {
      expected.replace(star, 1, value(db, "SELECT date FROM vask_log LIMIT 1"));
    }
    EXPECT_EQ(value(db, "SELECT committer || '|' || email || '|' || date || '|' || message FROM vask_log LIMIT 1"),
              expected)
        << c.call;
  }
}

TEST_F(VaskCommit, ConfiguredAuthorUnlessOneIsGiven) {
  sqlite3* db = open();
  exec(db, "SELECT vask_config('user.name', 'Bo'); SELECT vask_config('user.email', 'bo@example.org');"
           "CREATE TABLE t(x); SELECT vask_commit('-A', '-m', 'configured')");
  EXPECT_EQ(value(db, "SELECT committer || '|' || email FROM vask_log LIMIT 1"), "Bo|bo@example.org");
  // The --author option replaces both the configured name and the configured address for this
  // commit.
  exec(db, "INSERT INTO t VALUES(1); SELECT vask_commit('-A', '-m', 'given', '--author', 'Cy <cy@example.org>')");
  EXPECT_EQ(value(db, "SELECT committer || '|' || email FROM vask_log LIMIT 1"), "Cy|cy@example.org");
}

TEST_F(VaskCommit, NothingNewSkipsOrCommitsTheHeadsTablesWhenAllowed) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); SELECT vask_commit('-A', '-m', 'one')");
  const ProllyHash one = sessionOf(db).head;
  // typeof separates the integer 0 of a skipped commit from a text result, which value() would
  // show the same way.
  EXPECT_EQ(value(db, "SELECT typeof(vask_commit('-m', 'x', '--skip-empty'))"), "integer");
  EXPECT_EQ(value(db, "SELECT vask_commit('-A', '-m', 'x', '--skip-empty')"), "0");
  EXPECT_TRUE(sessionOf(db).head == one);
  // With --allow-empty the same state makes a real commit: its parent is the old head and its
  // catalog is the old head's. A file that has no tables yet is still refused with this option, as
  // the refusal cases show.
  const std::string empty = value(db, "SELECT vask_commit('-m', 'empty', '--allow-empty')");
  ASSERT_EQ(empty, hexOf(sessionOf(db).head));
  EXPECT_EQ(parentsOf(db, sessionOf(db).head), std::vector<std::string>{hexOf(one)});
  EXPECT_TRUE(catalogOf(db, sessionOf(db).head) == catalogOf(db, one));
  EXPECT_EQ(messages(db), "empty|one|Initialize data repository");
}

// Staging is not undone when the commit is refused after it, and the next connection on the file
// finds it as the refused call left it.
TEST_F(VaskCommit, StagingOfARefusedCommitIsKept) {
  // The soft reset moves the head back to c1, and deleting row 2 brings the working rows back to
  // c1 as well. Staging with -A then leaves nothing that differs from the head, so the status is
  // empty and dirty is 0, even though the call made no commit.
  const std::string backToTheFirst =
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER); INSERT INTO t VALUES(1, 1);"
      "SELECT vask_commit('-A', '-m', 'c1'); INSERT INTO t VALUES(2, 2); SELECT vask_commit('-A', '-m', 'c2');"
      "SELECT vask_reset('--soft', 'HEAD~1'); DELETE FROM t WHERE id = 2;";
  const struct {
    std::string setup;
    std::string call;
    std::string result;
    std::vector<std::string> status;
    std::string dirty;
  } cases[] = {
      {backToTheFirst, "'-A', '-m', 'x'", std::string("error: ") + kWorkingTreeClean, {}, "0"},
      {backToTheFirst, "'-A', '-m', 'x', '--skip-empty'", "0", {}, "0"},
      {"CREATE TABLE t(x); SELECT vask_commit('-A', '-m', 'one'); INSERT INTO t VALUES(1);", "'-A', '-m', ' '",
       "error: vask_commit requires a non-empty message", {"t|1|modified"}, "1"},
  };
  int file = 0;
  for (const auto& c : cases) {
    const std::string name = "kept" + std::to_string(file++) + ".db";
    sqlite3* db = open(name);
    exec(db, c.setup);
    EXPECT_EQ(value(db, "SELECT vask_commit(" + c.call + ")"), c.result) << c.call;
    // Both connections are in the list before the first check, and the second is opened after the
    // refused call. It therefore reads what that call left in the file, while db shows its own
    // session.
    for (sqlite3* connection : {db, open(name)}) {
      EXPECT_EQ(rows(connection, "SELECT table_name, staged, status FROM vask_status"), c.status) << c.call;
      EXPECT_EQ(value(connection, "SELECT dirty FROM vask_branches WHERE name = 'main'"), c.dirty) << c.call;
    }
  }
}

TEST_F(VaskCommit, AmendTakesTheHeadsParents) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); SELECT vask_commit('-A', '-m', 'one')");
  const ProllyHash one = sessionOf(db).head;
  exec(db, "INSERT INTO t VALUES(1); SELECT vask_commit('-A', '-m', 'two')");
  const ProllyHash two = sessionOf(db).head;
  exec(db, "INSERT INTO t VALUES(2)");
  // Row 2 was not committed before, so the amended commit replaces "two" and takes in new work at
  // the same time.
  const std::string amended = value(db, "SELECT vask_commit('-A', '--amend', '-m', 'two again')");
  ASSERT_EQ(amended, hexOf(sessionOf(db).head));
  EXPECT_NE(amended, hexOf(two));
  // The parent is "one" and not "two": the amended commit stands beside the commit it replaces,
  // which drops out of the log.
  EXPECT_EQ(parentsOf(db, sessionOf(db).head), std::vector<std::string>{hexOf(one)});
  EXPECT_EQ(messages(db), "two again|one|Initialize data repository");
  // Amending needs nothing new to commit.
  const std::string again = value(db, "SELECT vask_commit('--amend', '-m', 'reworded')");
  ASSERT_EQ(again.size(), kHashTextLength) << again;
  EXPECT_EQ(messages(db), "reworded|one|Initialize data repository");
  // A new connection sees rows 1 and 2, so neither the amend nor the rewording lost the row added
  // in between.
  EXPECT_EQ(value(open(), "SELECT group_concat(x) FROM t"), "1,2");
}

TEST_F(VaskCommit, MergeCommitsNameTheMergedCommitAndAmendKeepsIt) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); SELECT vask_commit('-A', '-m', 'one')");
  const ProllyHash one = sessionOf(db).head;
  // Builds the other side of a merge by hand: a child of "one" with the same catalog. It is stored
  // without moving the branch, so the head is still "one" when the merge state names this commit
  // as the one being merged.
  VaskmereCommitRequest request{};
  request.firstParent = one;
  request.catalog = catalogOf(db, one);
  request.message = "theirs";
  ProllyHash theirs{};
  ASSERT_EQ(vaskmereCreateAndStoreCommit(db, request, &theirs), SQLITE_OK);
  ASSERT_EQ(vaskmereSetSessionMergeState(db, 1, &theirs, nullptr), SQLITE_OK);
  // A merge may record the head's own tables.
  const std::string merge = value(db, "SELECT vask_commit('-m', 'merge')");
  ASSERT_EQ(merge.size(), kHashTextLength) << merge;
  EXPECT_EQ(parentsOf(db, sessionOf(db).head), (std::vector<std::string>{hexOf(one), hexOf(theirs)}));
  // The merge state must be gone after the commit, or the next ordinary commit would be recorded
  // as a merge too.
  EXPECT_FALSE(sessionOf(db).work.mergeActive);
  EXPECT_TRUE(prollyHashIsEmpty(&sessionOf(db).work.mergeCommit));
  // The session no longer knows of a merge here, so the second parent can come only from the
  // commit being amended.
  exec(db, "SELECT vask_commit('--amend', '-m', 'merge reworded')");
  EXPECT_EQ(parentsOf(db, sessionOf(db).head), (std::vector<std::string>{hexOf(one), hexOf(theirs)}));
}

TEST_F(VaskCommit, AMergeCommitWithStatisticsStagesEveryTable) {
  sqlite3* db = open();
  // ANALYZE adds SQLite's own statistics table to the catalog. Row 2 is inserted after the commit
  // and never staged by hand.
  exec(db, "CREATE TABLE t(x); CREATE INDEX tx ON t(x); INSERT INTO t VALUES(1); ANALYZE;"
           "SELECT vask_commit('-A', '-m', 'one'); INSERT INTO t VALUES(2)");
  const ProllyHash one = sessionOf(db).head;
  // The head itself serves as the merged commit, since the test needs just an active merge and not
  // a second line of history.
  ASSERT_EQ(vaskmereSetSessionMergeState(db, 1, &one, nullptr), SQLITE_OK);
  exec(db, "SELECT vask_commit('-m', 'merge')");
  // The commit had no -A, yet the file opened at it shows rows 1 and 2. During a merge the command
  // stages the working tables itself.
  EXPECT_EQ(value(open("notes.db@" + hexOf(sessionOf(db).head)), "SELECT group_concat(x) FROM t"), "1,2");
}

TEST_F(VaskCommit, ConstraintViolationsNeedForceAndAreDropped) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x)");
  // The violations are planted as a stored chunk whose hash goes into the session. No row in t
  // breaks a constraint, so the refusal comes from that recorded state alone.
  const ProllyHash violations = putChunk(db, {'V', 'K', 'V', 0x01, 0, 0});
  ASSERT_EQ(vaskmereSetSessionConstraintViolationsCatalog(db, &violations), SQLITE_OK);
  EXPECT_EQ(value(db, "SELECT vask_commit('-A', '-m', 'x')"),
            "error: cannot commit: unresolved entries in vask_constraint_violations. Resolve them (DELETE from the "
            "per-table vtable) then retry, or pass --force to commit anyway.");
  // A refused commit leaves the record in place, so the user can still look up and resolve the
  // entries.
  EXPECT_TRUE(sessionOf(db).work.violations == violations);
  // In the cluster '-Afm' the message option comes last and takes the next argument, after A has
  // staged everything and f has overridden the refusal.
  const std::string forced = value(db, "SELECT vask_commit('-Afm', 'forced')");
  ASSERT_EQ(forced.size(), kHashTextLength) << forced;
  EXPECT_FALSE(vaskmereSessionHasConstraintViolations(db));
}

TEST_F(VaskCommit, UnresolvedConflictsRefuseTheCommit) {
  const struct {
    std::vector<uint8_t> blob;
    std::string message;
  } cases[] = {
      // One table recorded without rows: a schema conflict.
      {{'V', 'K', 'C', 0x01, 1, 0, 1, 0, 't', 0, 0, 0, 0},
       "error: cannot commit: unresolved schema conflicts. Abort the merge, align the schemas on one side, then rerun "
       "the merge."},
      {{'V', 'K', 'C', 0x01, 0, 0}, "error: cannot commit: unresolved merge conflicts. Use vask_conflicts_resolve() first."},
  };
  int file = 0;
  for (const auto& c : cases) {
    sqlite3* db = open("conflicts" + std::to_string(file++) + ".db");
    exec(db, "CREATE TABLE t(x)");
    const ProllyHash head = sessionOf(db).head;
    const ProllyHash conflicts = putChunk(db, c.blob);
    ASSERT_EQ(vaskmereSetSessionMergeState(db, 1, &head, &conflicts), SQLITE_OK);
    // Writes the conflict state to the file's working set as well, so it does not live in this
    // session alone when the command starts.
    ASSERT_EQ(vaskmerePersistWorkingSetWithHash(db, nullptr), SQLITE_OK);
    EXPECT_EQ(value(db, "SELECT vask_commit('-A', '-m', 'x')"), c.message);
    // Inside a caller's transaction the answer has to be the same text. The head is compared after
    // the rollback, so it covers both attempts.
    exec(db, "BEGIN");
    EXPECT_EQ(value(db, "SELECT vask_commit('-A', '-m', 'x')"), c.message);
    exec(db, "ROLLBACK");
    EXPECT_TRUE(sessionOf(db).head == head);
  }
}

TEST_F(VaskCommit, TheCallersTransactionIsCommittedFirst) {
  // A SAVEPOINT outside BEGIN opens a transaction of its own, and one inside BEGIN nests in it.
  // The command has to close both forms as well as the two plain ones.
  const char* openings[] = {"BEGIN", "BEGIN IMMEDIATE", "SAVEPOINT outer", "BEGIN; SAVEPOINT inner"};
  int file = 0;
  for (const char* opening : openings) {
    const std::string name = "txn" + std::to_string(file++) + ".db";
    sqlite3* db = open(name);
    exec(db, std::string(opening) + "; CREATE TABLE t(x); INSERT INTO t VALUES(1)");
    const std::string hash = value(db, "SELECT vask_commit('-A', '-m', 'sealed')");
    ASSERT_EQ(hash.size(), kHashTextLength) << opening << ": " << hash;
    EXPECT_EQ(sqlite3_get_autocommit(db), 1) << opening;
    // With no transaction left open, SQLite answers ROLLBACK with an error. A success here would
    // mean the caller could still undo rows the commit has recorded.
    EXPECT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_ERROR) << opening;
    sqlite3* reader = open(name);
    EXPECT_EQ(value(reader, "SELECT x FROM t"), "1") << opening;
    EXPECT_EQ(value(reader, "SELECT message FROM vask_log LIMIT 1"), "sealed") << opening;
  }
}

// While another connection holds the writer lock, a commit cannot move the branch: it is told to
// retry, keeps its rows, and the retry commits on top of what the other connection committed.
TEST_F(VaskCommit, TheSecondCommitterIsToldToRetryAndKeepsItsRows) {
  sqlite3* first = open();
  sqlite3* second = open();
  // Each connection saves its own table in the file before the lock is taken, so the refusal below
  // concerns the move of the branch and not the saving of rows.
  exec(first, "CREATE TABLE a(x); INSERT INTO a VALUES(1)");
  exec(second, "CREATE TABLE b(y); INSERT INTO b VALUES(2)");
  exec(first, "BEGIN IMMEDIATE; INSERT INTO a VALUES(10)");
  const ProllyHash secondHead = sessionOf(second).head;
  EXPECT_EQ(value(second, "SELECT vask_commit('-A', '-m', 'second')"), kCommitConflictError);
  EXPECT_EQ(sqlite3_extended_errcode(second), SQLITE_ERROR);
  // The refused committer's session must stay on its old head. If it moved, the retry would name a
  // parent that the branch never had.
  EXPECT_TRUE(sessionOf(second).head == secondHead);
  EXPECT_EQ(value(second, "SELECT y FROM b"), "2");
  exec(first, "COMMIT");
  const std::string winner = value(first, "SELECT vask_commit('-A', '-m', 'first')");
  ASSERT_EQ(winner.size(), kHashTextLength) << winner;
  exec(second, "INSERT INTO b VALUES(3)");
  const std::string retry = value(second, "SELECT vask_commit('-A', '-m', 'second')");
  ASSERT_EQ(retry.size(), kHashTextLength) << retry;
  sqlite3* reader = open();
  EXPECT_EQ(messages(reader), "second|first|Initialize data repository");
  // Both tables are complete for a new reader: a has the row from the open transaction, and b has
  // the row from before the conflict and the one from after it.
  EXPECT_EQ(value(reader, "SELECT group_concat(x) FROM a"), "1,10");
  EXPECT_EQ(value(reader, "SELECT group_concat(y) FROM b"), "2,3");
}

// A connection whose compare-and-advance lost to another connection's commit keeps its rows and
// its session as they were; its next commit starts from the branch the winner left.
TEST_F(VaskCommit, ACommitAfterALostRaceStartsFromTheWinnersHead) {
  sqlite3* first = open();
  sqlite3* second = open();
  exec(second, "CREATE TABLE b(y); INSERT INTO b VALUES(2)");
  // Remembered before the first connection commits, so it is out of date by the time the branch is
  // advanced below.
  const ProllyHash expected = sessionOf(second).head;
  exec(first, "CREATE TABLE a(x); INSERT INTO a VALUES(1)");
  const std::string winner = value(first, "SELECT vask_commit('-A', '-m', 'first')");
  ASSERT_EQ(winner.size(), kHashTextLength) << winner;
  VaskmereTxnState state;
  ASSERT_EQ(vaskmereSaveTxnState(second, &state), SQLITE_OK);
  // Committing the working tables as they are is what -A would do, so they serve as both the
  // staged catalog and the commit's catalog.
  const ProllyHash staged = state.working;
  ProllyHash commit{};
  VaskmereCommitRequest request{};
  request.firstParent = expected;
  request.catalog = staged;
  request.message = "lost";
  ASSERT_EQ(vaskmereCreateAndStoreCommit(second, request, &commit), SQLITE_OK);
  // The branch now points to the winner and not to the expected head, so the advance reports busy.
  // The commit made just before stays stored, but no branch leads to it.
  EXPECT_EQ(vaskmereCompareAndAdvanceBranch(second, &expected, &commit, &staged, &state.working), SQLITE_BUSY);
  // Puts the saved session back and returns the code it was given, so a caller can return its
  // result directly.
  EXPECT_EQ(vaskmereRestoreTxnStateOnFailure(second, &state, SQLITE_BUSY), SQLITE_BUSY);
  EXPECT_TRUE(sessionOf(second).head == expected);
  EXPECT_EQ(value(second, "SELECT y FROM b"), "2");
  exec(second, "INSERT INTO b VALUES(3)");
  const std::string retry = value(second, "SELECT vask_commit('-A', '-m', 'retry')");
  ASSERT_EQ(retry.size(), kHashTextLength) << retry;
  // The retry has the winner as its only parent, and the head's tables include the winner's a. The
  // connection took over the new head before it built the commit.
  EXPECT_EQ(parentsOf(second, sessionOf(second).head), std::vector<std::string>{winner});
  EXPECT_EQ(headTables(second), "a,b");
  EXPECT_EQ(value(second, "SELECT group_concat(y) FROM b"), "2,3");
}

// A command called outside any transaction first catches up with what other connections committed:
// the working set it stores again must not drop their tables.
TEST_F(VaskCommit, CommandsOutsideATransactionKeepOtherConnectionsWork) {
  const char* commands[] = {"SELECT vask_commit('-A', '-m', 'm')", "SELECT vask_commit('-a', '-m', 'm')",
                            "SELECT vask_add('a')", "SELECT vask_add('.')"};
  int file = 0;
  for (const char* command : commands) {
    const std::string name = "others" + std::to_string(file++) + ".db";
    sqlite3* first = open(name);
    sqlite3* second = open(name);
    exec(first, "CREATE TABLE a(x); INSERT INTO a VALUES(1)");
    exec(first, "SELECT vask_commit('-A', '-m', 'a')");
    exec(first, "INSERT INTO a VALUES(2)");
    // The second connection adds b after the first has done its last write, so the first
    // connection's view lacks b when the command starts.
    exec(second, "CREATE TABLE b(y); INSERT INTO b VALUES(5)");
    rows(first, command);
    EXPECT_EQ(value(first, "SELECT y FROM b"), "5") << command;
    EXPECT_EQ(value(second, "SELECT y FROM b"), "5") << command;
    sqlite3* reader = open(name);
    EXPECT_EQ(value(reader, "SELECT y FROM b"), "5") << command;
    // Two rows in a show that catching up also kept the first connection's own uncommitted row 2.
    EXPECT_EQ(value(reader, "SELECT count(*) FROM a"), "2") << command;
  }
}

// The same tables reached in different orders give the same catalog, and so the same commit tree.
TEST_F(VaskCommit, CommitsDependOnlyOnTheTables) {
  // The histories end with the same keys and values. The second creates the tables and rows in the
  // other order and sets the rowids to match, and the third adds a row 9 that is deleted again. A
  // catalog that kept traces of creation order or of deleted rows would differ.
  const char* histories[] = {
      "CREATE TABLE a(x); CREATE TABLE b(y); INSERT INTO a VALUES(1); INSERT INTO a VALUES(2); INSERT INTO b VALUES(3)",
      "CREATE TABLE b(y); INSERT INTO b VALUES(3); CREATE TABLE a(x); INSERT INTO a(rowid, x) VALUES(2, 2);"
      "INSERT INTO a(rowid, x) VALUES(1, 1)",
      "CREATE TABLE a(x); CREATE TABLE b(y); INSERT INTO a VALUES(1); INSERT INTO a VALUES(2); INSERT INTO a VALUES(9);"
      "INSERT INTO b VALUES(3); DELETE FROM a WHERE x = 9",
  };
  std::vector<std::string> catalogs;
  int file = 0;
  for (const char* history : histories) {
    sqlite3* db = open("canonical" + std::to_string(file++) + ".db");
    exec(db, history);
    exec(db, "SELECT vask_commit('-A', '-m', 'same')");
    // Catalog hashes are compared and not commit hashes, because a commit also records its date.
    catalogs.push_back(hexOf(catalogOf(db, sessionOf(db).head)));
  }
  EXPECT_EQ(catalogs[1], catalogs[0]);
  EXPECT_EQ(catalogs[2], catalogs[0]);
}

TEST_F(VaskCommit, ModifiedOnlyStagesTablesThatExistAtTheHead) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x)");
  EXPECT_EQ(value(db, "SELECT vask_commit('-am', 'new tables stay out')"), std::string("error: ") + kWorkingTreeClean);
  exec(db, "CREATE TABLE gone(z); SELECT vask_commit('-A', '-m', 'one')");
  // One change of each kind: u is new, t is modified and gone is dropped. The commit with -a takes
  // the change to t and the removal of gone but leaves u out, so the head lists just "t".
  exec(db, "CREATE TABLE u(y); INSERT INTO u VALUES(1); INSERT INTO t VALUES(2); DROP TABLE gone");
  const std::string hash = value(db, "SELECT vask_commit('-am', 'second')");
  ASSERT_EQ(hash.size(), kHashTextLength) << hash;
  EXPECT_EQ(headTables(db), "t");
  EXPECT_EQ(value(open("notes.db@" + hash), "SELECT group_concat(x) FROM t"), "2");
  // u is still waiting to be staged.
  EXPECT_EQ(value(db, "SELECT length(vask_commit('-Am', 'third'))"), "40");
  EXPECT_EQ(headTables(db), "t,u");
}

TEST_F(VaskCommit, ModifiedOnlyTakesIndexesWithTheirTablesAndKeepsWhatWasStaged) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1); SELECT vask_commit('-A', '-m', 'one');"
           "CREATE INDEX tx ON t(x); CREATE TABLE staged(y); INSERT INTO staged VALUES(5)");
  // What staging everything does: the working tables become the staged ones.
  ProllyHash working{};
  // Stages the index and the new table by setting the session state directly, before "unstaged"
  // exists and before row 2 is added. The commit with -a must then keep the staged table, bring t
  // up to date and leave "unstaged" out.
  ASSERT_EQ(vaskmereFlushCatalogToHash(db, &working), SQLITE_OK);
  ASSERT_EQ(vaskmereSetSessionStaged(db, &working), SQLITE_OK);
  exec(db, "CREATE TABLE unstaged(z); INSERT INTO t VALUES(2)");
  const std::string hash = value(db, "SELECT vask_commit('-am', 'two')");
  ASSERT_EQ(hash.size(), kHashTextLength) << hash;
  EXPECT_EQ(headTables(db), "staged,t");
  sqlite3* revision = open("notes.db@" + hash);
  EXPECT_EQ(value(revision, "SELECT group_concat(name) FROM sqlite_master WHERE type = 'index'"), "tx");
  // INDEXED BY makes SQLite use the index or fail, so the result shows that the index was
  // committed with row 2 in it and not just with its definition.
  EXPECT_EQ(value(revision, "SELECT group_concat(x) FROM t INDEXED BY tx WHERE x > 0"), "1,2");
  EXPECT_EQ(value(revision, "SELECT y FROM staged"), "5");
  EXPECT_EQ(value(revision, "SELECT count(*) FROM sqlite_master WHERE name = 'unstaged'"), "0");
}

TEST_F(VaskCommit, ModifiedOnlyDoesNotStageARenameAsADeletion) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1); SELECT vask_commit('-A', '-m', 'one');"
           "ALTER TABLE t RENAME TO renamed");
  // After the rename, t is missing from the working tables and "renamed" looks new. Taking the
  // first as a deletion without adding the second would commit the loss of the table's rows, so -a
  // stages neither and finds nothing to commit.
  EXPECT_EQ(value(db, "SELECT vask_commit('-am', 'rename')"), std::string("error: ") + kWorkingTreeClean);
  EXPECT_EQ(headTables(db), "t");
}

// A table staged by vask_add keeps its index trees when -a stages others, even where a table new
// since then shifts the working numbering.
TEST_F(VaskCommit, ModifiedOnlyKeepsStagedNewTablesApartFromUnstagedOnes) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE a(x); CREATE TABLE t(x); SELECT vask_commit('-A', '-m', 'one');"
           "CREATE TABLE b(y); CREATE INDEX bi ON b(y); INSERT INTO b VALUES(7); SELECT vask_add('b');"
           "CREATE TABLE aa(z); CREATE INDEX aai ON aa(z); INSERT INTO aa VALUES(9); INSERT INTO t VALUES(3)");
  const std::string hash = value(db, "SELECT vask_commit('-am', 'two')");
  ASSERT_EQ(hash.size(), kHashTextLength) << hash;
  EXPECT_EQ(headTables(db), "a,b,t");
  sqlite3* revision = open("notes.db@" + hash);
  // The integrity check compares indexes with their tables, so it would catch an index of b
  // attached to the wrong tree.
  EXPECT_EQ(value(revision, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(value(revision, "SELECT group_concat(name) FROM sqlite_master WHERE type = 'index'"), "bi");
  EXPECT_EQ(value(revision, "SELECT y FROM b INDEXED BY bi WHERE y = 7"), "7");
  EXPECT_EQ(value(revision, "SELECT x FROM t"), "3");
  // The table left out of the commit must still work in the working set, with its own index.
  EXPECT_EQ(value(db, "SELECT z FROM aa INDEXED BY aai WHERE z = 9"), "9");
}

// The staged catalog numbers its objects for itself: with a table more in the working set, the
// index of a staged new table can carry the number the working set gives an index of a table that
// -a stages now. The commit must still hold what committing the same tables with -A holds.
TEST_F(VaskCommit, ModifiedOnlyNumbersStagedTablesLikeTheWorkingSet) {
  const char* head = "CREATE TABLE a(x); CREATE TABLE t(x); CREATE INDEX ti ON t(x); INSERT INTO t VALUES(1);"
                     "SELECT vask_commit('-A', '-m', 'one');";
  const char* staged = "CREATE TABLE x(y); CREATE INDEX xi ON x(y); INSERT INTO x VALUES(7);";
  // Here x is staged before u exists, so the working set holds one table more than the staged
  // catalog when -a merges the two.
  sqlite3* modifiedOnly = open("modified_only.db");
  exec(modifiedOnly, std::string(head) + staged +
                         "SELECT vask_add('x'); CREATE TABLE u(z); INSERT INTO u VALUES(9); INSERT INTO t VALUES(2)");
  const std::string hash = value(modifiedOnly, "SELECT vask_commit('-am', 'two')");
  ASSERT_EQ(hash.size(), kHashTextLength) << hash;
  sqlite3* everything = open("everything.db");
  exec(everything, std::string(head) + staged + "INSERT INTO t VALUES(2); SELECT vask_commit('-A', '-m', 'two')");
  // The other file never had u and was committed with -A. Equal hashes mean that u, which is not
  // in the commit, left no trace in its numbering.
  EXPECT_EQ(hexOf(catalogOf(modifiedOnly, sessionOf(modifiedOnly).head)),
            hexOf(catalogOf(everything, sessionOf(everything).head)));
  sqlite3* revision = open("modified_only.db@" + hash);
  EXPECT_EQ(value(revision, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(value(revision, "SELECT group_concat(x) FROM t INDEXED BY ti WHERE x > 0"), "1,2");
  EXPECT_EQ(value(revision, "SELECT y FROM x INDEXED BY xi WHERE y = 7"), "7");
}

// A command's connection and another one on the same file; the other one must be able to write
// after every exit of the command, good or bad.
class CommandWriterLock : public VaskCommit {
 protected:
  // The set-up runs on the command's connection after t exists with one row, and an empty one is
  // skipped. It may leave a transaction open, which the test ends itself if the command did not.
  struct Case {
    const char* name;
    const char* setup;
    const char* command;
    const char* expected;  // "" for a commit hash, "*" for any error, else the row
  };

  // Checks the lock twice: the depth in the command's own store must be back at 0, and the other
  // connection must really manage to write. Call it with no transaction open on the first
  // connection, since that would block the write for a different reason. The write must fit the
  // tables of the file, so callers without a table t pass their own.
  void expectReleased(sqlite3* db, sqlite3* other, const char* name, const char* write = "INSERT INTO t VALUES(100)") {
    EXPECT_EQ(storeOf(db)->lockDepth, 0) << name;
    EXPECT_EQ(sqlite3_exec(other, write, nullptr, nullptr, nullptr), SQLITE_OK)
        << name << ": " << sqlite3_errmsg(other);
  }
};

TEST_F(CommandWriterLock, EveryExitReleasesTheLock) {
  const Case cases[] = {
      {"own cursor open", "", "SELECT vask_commit('-A', '-m', 'm') FROM t LIMIT 1", ""},
      {"inside a write statement", "CREATE TABLE hashes(h)", "INSERT INTO hashes SELECT vask_commit('-A', '-m', 'm')",
       "rows: 0"},
      {"nothing to commit", "SELECT vask_commit('-A', '-m', 'first')", "SELECT vask_commit('-A', '-m', 'again')", "*"},
      {"nothing staged", "INSERT INTO t VALUES(2)", "SELECT vask_commit('-m', 'none staged')", "*"},
      {"add of a missing table", "", "SELECT vask_add('missing')", "*"},
      {"add outside a transaction", "", "SELECT vask_add('t')", "0"},
      {"add inside BEGIN", "BEGIN; INSERT INTO t VALUES(3)", "SELECT vask_add('t')", "0"},
      {"add in a top-level savepoint", "SAVEPOINT s; INSERT INTO t VALUES(3)", "SELECT vask_add('t')", "0"},
      {"commit in a nested savepoint", "BEGIN; SAVEPOINT s; INSERT INTO t VALUES(3)",
       "SELECT vask_commit('-A', '-m', 'nested')", ""},
  };
  int file = 0;
  for (const Case& c : cases) {
    const std::string name = "lock" + std::to_string(file++) + ".db";
    sqlite3* db = open(name);
    sqlite3* other = open(name);
    exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
    if (c.setup[0] != '\0') exec(db, c.setup);
    const std::string got = value(db, c.command);
    if (c.expected[0] == '\0') {
      EXPECT_EQ(got.size(), kHashTextLength) << c.name << ": " << got;
    } else if (std::string(c.expected) == "*") {
      // Searching backwards from position 0 can match only at the start, so this tests for the
      // prefix and accepts whatever error text follows.
      EXPECT_EQ(got.rfind("error: ", 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
    // vask_add leaves the caller's transaction open, while a commit ends it. The open one is
    // finished here, so the check that follows sees the command's lock and not the caller's.
    if (sqlite3_get_autocommit(db) == 0) exec(db, "COMMIT");
    expectReleased(db, other, c.name);
  }
}

// Another writer holds its transaction until the connection waits for it: the connection waits
// through its busy handler instead of failing, and commits on top of the writer's rows.
TEST_F(CommandWriterLock, ABusyTimeoutWaitsForTheOtherWriter) {
  sqlite3* db = open();
  sqlite3* other = open();
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1); SELECT vask_commit('-A', '-m', 'first')");
  exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES(2)");
  // Runs the other connection's COMMIT the first time db has to wait, on the same thread. That
  // makes the wait repeatable without sleeping or a second thread.
  ReleaseOnFirstWait commitOther(db, [other] { exec(other, "COMMIT"); });
  exec(db, "INSERT INTO t VALUES(3)");
  // Exactly one wait shows that the insert did meet the lock and went through once it was
  // released.
  EXPECT_EQ(commitOther.waits(), 1);
  const std::string hash = value(db, "SELECT vask_commit('-A', '-m', 'waited')");
  EXPECT_EQ(hash.size(), kHashTextLength) << hash;
  sqlite3* reader = open(std::string("notes.db@") + hash);
  // The inner query sorts the rows so that group_concat joins them in a known order. Row 2 is the
  // other writer's, which the commit had to include.
  EXPECT_EQ(value(reader, "SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)"), "1,2,3");
  expectReleased(db, other, "after waiting");
}

// In exclusive locking mode the connection keeps the file's lock between transactions; a command
// still takes and gives back its own level of the store's lock.
TEST_F(CommandWriterLock, ExclusiveLockingModeKeepsWorking) {
  sqlite3* db = open();
  exec(db, "PRAGMA locking_mode = EXCLUSIVE; CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  EXPECT_EQ(value(db, "SELECT vask_commit('-A', '-m', 'one')").size(), kHashTextLength);
  exec(db, "INSERT INTO t VALUES(2)");
  EXPECT_EQ(value(db, "SELECT vask_add('t')"), "0");
  EXPECT_EQ(value(db, "SELECT vask_commit('-m', 'two')").size(), kHashTextLength);
  // Only the store's own depth is checked here. In this mode the file stays locked between
  // transactions, so a write from another connection would not be a fair test.
  EXPECT_EQ(storeOf(db)->lockDepth, 0);
  EXPECT_EQ(messages(db), "two|one|Initialize data repository");
}

// Creates a table and a row on the connection given as user data; returns the result code.
void writeOnOther(sqlite3_context* context, int, sqlite3_value**) {
  auto* other = static_cast<sqlite3*>(sqlite3_user_data(context));
  // Success returns 0, which becomes the first column of the row. The test looks for it as the
  // prefix "0|" to be sure the other write took place.
  sqlite3_result_int(context, sqlite3_exec(other, "CREATE TABLE b(y); INSERT INTO b VALUES(5)", nullptr, nullptr, nullptr));
}

// Another connection commits after the command's statement opened its cursor and before the command
// runs: the command keeps the statement's view, but what it stores must not drop the other's table.
// A commit cannot record the other's table from under the statement's cursor: it is refused before
// anything is made.
TEST_F(CommandWriterLock, AnotherWriterBetweenTheStatementsStartAndTheCommand) {
  const struct {
    const char* command;
    const char* result;  // after "0|"; "" for a staging result of 0
  } cases[] = {
      {"vask_commit('-A', '-m', 'm')", kCommitConflictError},
      {"vask_commit('-a', '-m', 'm')", kCommitConflictError},
      {"vask_add('a')", ""},
      {"vask_add('.')", ""},
  };
  int file = 0;
  for (const auto& c : cases) {
    const char* command = c.command;
    const std::string name = "race" + std::to_string(file++) + ".db";
    sqlite3* db = open(name);
    sqlite3* other = open(name);
    // Row 2 of a stays uncommitted, so the command has work of its own to store when the other
    // table appears.
    exec(db, "CREATE TABLE a(x); INSERT INTO a VALUES(1); SELECT vask_commit('-A', '-m', 'a'); INSERT INTO a VALUES(2)");
    ASSERT_EQ(sqlite3_create_function(db, "write_on_other", 0, SQLITE_UTF8, other, writeOnOther, nullptr, nullptr),
              SQLITE_OK);
    // The columns are evaluated from left to right, so the other connection writes first, while
    // the cursor on a is open, and the command runs after it. LIMIT 1 matters: a has two rows, and
    // a second round would try to create b again.
    const std::string got = value(db, std::string("SELECT write_on_other(), ") + command + " FROM a LIMIT 1");
    if (c.result[0] == '\0') {
      EXPECT_EQ(got.rfind("0|", 0), 0u) << command << ": " << got;
    } else {
      // An error in one column replaces the whole row, so the refused commits give the bare text
      // without the "0|" prefix.
      EXPECT_EQ(got, c.result) << command;
    }
    sqlite3* reader = open(name);
    EXPECT_EQ(value(reader, "SELECT y FROM b"), "5") << command;
    EXPECT_EQ(value(reader, "SELECT count(*) FROM a"), "2") << command;
    EXPECT_EQ(value(db, "SELECT y FROM b"), "5") << command;
    // The file has no table t, so the release check writes to b. By then it exists for both
    // connections.
    expectReleased(db, other, command, "INSERT INTO b VALUES(6)");
  }
}

// A connection that opened the file read-only cannot take the writer lock: each command says so
// and leaves the lock to the writer.
TEST_F(CommandWriterLock, AReadOnlyConnectionIsRefusedAndHoldsNoLock) {
  sqlite3* db = open();
  // Row 2 is left uncommitted, so the commands below have something to stage. Their refusal cannot
  // be mistaken for an empty commit.
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1); SELECT vask_commit('-A', '-m', 'a'); INSERT INTO t VALUES(2)");
  sqlite3* readOnly = nullptr;
  // Opened directly because the test needs the read-only flag, and closed by hand at the end for
  // the same reason.
  ASSERT_EQ(sqlite3_open_v2(folder_.file("notes.db").c_str(), &readOnly, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const char* commands[] = {"SELECT vask_add('t')", "SELECT vask_add('.')", "SELECT vask_commit('-A', '-m', 'x')",
                            "SELECT vask_commit('-a', '-m', 'x')"};
  for (const char* command : commands) {
    EXPECT_EQ(value(readOnly, command), "error: attempt to write a readonly database") << command;
    // The roles are turned round: the read-only connection ran the command, and the ordinary one
    // has to be able to write after each refusal.
    expectReleased(readOnly, db, command);
  }
  EXPECT_EQ(messages(db), "a|Initialize data repository");
  sqlite3_close(readOnly);
}

}  // namespace
