// The pieces a rebase is built from, each on its own: the busy-retry loop, the replay set over
// shaped histories, the refs callbacks of the working branch, and the plan table's schema and
// action checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btree/branch_state.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/refs/refs_operations.h"
#include "merge/rebase_busy_retry.h"
#include "merge/rebase_plan.h"
#include "merge/rebase_refs.h"
#include "merge/rebase_replay_set.h"
#include "merge/rebase_session.h"
#include "vc/refs_transaction.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// ---- busy retry ----

int refuseAtOnce(void*, int) { return 0; }
// The second argument counts earlier calls for the same wait, from 0. Calls with 0 and 1 are
// allowed and the one with 2 is refused, which makes two waits.
int allowTwice(void*, int tries) { return tries < 2 ? 1 : 0; }

TEST(RebaseBusyRetry, TriesAsTheHandlerOrTheFixedBudgetAllows) {
  TempFolder folder;
  SqlDb db(folder.file("retry.db"));
  // Tries include the first one, so a budget of 200 retries gives 201 and two allowed waits give
  // 3. A plain SQLITE_ERROR isn't worth repeating and ends after one try.
  const struct {
    const char* name;
    int (*handler)(void*, int);
    int result;
    int expectedTries;
  } cases[] = {
      {"no handler: 200 retries", nullptr, SQLITE_BUSY, 201},
      {"no handler, locked counts too", nullptr, SQLITE_LOCKED, 201},
      {"no handler, extended busy code", nullptr, SQLITE_BUSY_SNAPSHOT, 201},
      {"handler refusing at once", refuseAtOnce, SQLITE_BUSY, 1},
      {"handler allowing two waits", allowTwice, SQLITE_BUSY, 3},
      {"not busy: one try", nullptr, SQLITE_ERROR, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler belongs to the connection and stays installed, so each case sets its own; null
    // removes the one before.
    sqlite3_busy_handler(db.get(), c.handler, nullptr);
    int tries = 0;
    const int rc = rebaseRetryDbOp(db.get(), [&](sqlite3*) {
      ++tries;
      return c.result;
    });
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(tries, c.expectedTries);
  }
}

TEST(RebaseBusyRetry, StopsRetryingOnceTheStepSucceeds) {
  TempFolder folder;
  SqlDb db(folder.file("retry.db"));
  int tries = 0;
  // The step answers busy on tries 1 and 2 and succeeds on try 3 if the name is "b". With another
  // name it would stay busy, so the result also shows that the name is passed through.
  const int rc = rebaseRetryBranchOp(
      db.get(),
      [&](sqlite3*, const char* name) { return ++tries < 3 || std::string(name) != "b" ? SQLITE_BUSY : SQLITE_OK; },
      "b");
  EXPECT_EQ(rc, SQLITE_OK);
  EXPECT_EQ(tries, 3);
}

// ---- replay set ----

class ReplaySet : public ::testing::Test {
 protected:
  ProllyHash commit(std::initializer_list<ProllyHash> parents, const std::string& message) {
    return storeCommit(db.store(), parents, message);
  }
  // Copies the result into a vector and frees the array with sqlite3_free, since the caller owns
  // it. A null array with count 0 simply gives an empty vector.
  std::vector<ProllyHash> collect(const ProllyHash& head, const ProllyHash& upstream) {
    ProllyHash* hashes = nullptr;
    int32_t count = 0;
    EXPECT_EQ(vaskmereRebaseCollectReplaySet(db.get(), head, upstream, &hashes, &count), SQLITE_OK);
    std::vector<ProllyHash> set(hashes, hashes + count);
    sqlite3_free(hashes);
    return set;
  }
  // folder comes before db because members are built in this order and destroyed in reverse: the
  // file path needs the folder, and the connection closes before the folder goes.
  TempFolder folder;
  SqlDb db{folder.file("replay.db")};
};

TEST_F(ReplaySet, OwnCommitsOldestFirstWithoutMergeCommits) {
  // Two lines leave root, a then b and side, and merge joins them with after on top. up is a third
  // line from root, and upMerged joins up with a.
  const ProllyHash root = commit({}, "root");
  const ProllyHash a = commit({root}, "a");
  const ProllyHash b = commit({a}, "b");
  const ProllyHash up = commit({root}, "up");
  const ProllyHash side = commit({root}, "side");
  const ProllyHash merged = commit({b, side}, "merge");
  const ProllyHash after = commit({merged}, "after");
  const ProllyHash upMerged = commit({up, a}, "upstream took a");
  // Parents come before children in the expected lists. From after down to root, merge is left out
  // while a, b and side stay. Against upMerged, a is reachable from the upstream through its
  // second parent, so b alone remains.
  const struct {
    const char* name;
    ProllyHash head;
    ProllyHash upstream;
    std::vector<ProllyHash> expected;
  } cases[] = {
      {"linear branch off the upstream", b, root, {a, b}},
      {"diverged from the upstream", b, up, {a, b}},
      {"head already contains the upstream", b, a, {b}},
      {"nothing newer than the upstream", a, b, {}},
      {"same commit", b, b, {}},
      {"merge commit skipped, both its lines replayed", after, root, {a, side, b, after}},
      {"commits the upstream merged in are left out", b, upMerged, {b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect(c.head, c.upstream), c.expected);
  }
}

TEST_F(ReplaySet, AMissingCommitIsAnError) {
  ProllyHash* hashes = nullptr;
  int32_t count = 0;
  const ProllyHash root = commit({}, "root");
  // No commit is stored under this hash. The outputs stay null and 0, so a caller has nothing to
  // free after the error.
  EXPECT_EQ(vaskmereRebaseCollectReplaySet(db.get(), filledHash(0x42), root, &hashes, &count), SQLITE_NOTFOUND);
  EXPECT_EQ(hashes, nullptr);
  EXPECT_EQ(count, 0);
}

// ---- refs callbacks ----

class WorkingBranchRefs : public ::testing::Test {
 protected:
  void SetUp() override {
    // feature is created after c1 and isn't moved here again, so it stays at c1 while main goes on
    // to c2. Row 1 exists at both commits but row 2 at c2 only, which tells the branches apart
    // when a test reads the table.
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'one');"
        "SELECT vask_commit('-Am', 'c1'); SELECT vask_branch('feature');"
        "INSERT INTO t VALUES(2, 'two'); SELECT vask_commit('-am', 'c2');");
    ASSERT_EQ(chunkStoreFindBranch(db.store(), "feature", &c1), SQLITE_OK);
    ASSERT_EQ(chunkStoreFindBranch(db.store(), "main", &c2), SQLITE_OK);
  }
  // The context travels as an untyped pointer, so the compiler can't check it: create and delete
  // take RebaseWorkingBranchRefs, the finalize and abort callbacks take RebaseFinalizeRefs.
  int mutate(VaskmereRefsMutation mutation, void* context) {
    return vaskmereMutateRefsExpected(db.get(), nullptr, 0, mutation, context);
  }
  bool exists(const char* name) {
    ProllyHash tip{};
    return chunkStoreFindBranch(db.store(), name, &tip) == SQLITE_OK;
  }
  ProllyHash tipOf(const char* name) {
    ProllyHash tip{};
    EXPECT_EQ(chunkStoreFindBranch(db.store(), name, &tip), SQLITE_OK);
    return tip;
  }
  TempFolder folder;
  SqlDb db{folder.file("refs.db")};
  ProllyHash c1{};
  ProllyHash c2{};
};

TEST_F(WorkingBranchRefs, CreateRefusesAnExistingBranch) {
  const ProllyHash catalog = filledHash(0x11);
  // Holds the branch name, the commit it points to and the working catalog recorded with it.
  // Delete takes the same struct below.
  RebaseWorkingBranchRefs create{"vask_rebase_feature", c2, catalog};
  ASSERT_EQ(mutate(rebaseCreateWorkingBranchRefs, &create), SQLITE_OK);
  EXPECT_EQ(tipOf("vask_rebase_feature"), c2);
  ProllyHash working{};
  ProllyHash head{};
  ASSERT_EQ(chunkStoreReadBranchWorkingCatalog(db.store(), "vask_rebase_feature", &working, &head), SQLITE_OK);
  EXPECT_EQ(working, catalog);
  EXPECT_EQ(head, c2);
  // A name already taken is refused, so a second rebase can't take over a working branch that
  // exists.
  EXPECT_EQ(mutate(rebaseCreateWorkingBranchRefs, &create), SQLITE_CONSTRAINT);
  EXPECT_EQ(mutate(rebaseDeleteWorkingBranchRefs, &create), SQLITE_OK);
  EXPECT_FALSE(exists("vask_rebase_feature"));
  EXPECT_EQ(mutate(rebaseDeleteWorkingBranchRefs, &create), SQLITE_OK);  // already gone counts as done
}

TEST_F(WorkingBranchRefs, FinalizeMovesOnlyABranchStillAtItsOldHead) {
  RebaseWorkingBranchRefs create{"vask_rebase_feature", c2, filledHash(0x11)};
  ASSERT_EQ(mutate(rebaseCreateWorkingBranchRefs, &create), SQLITE_OK);
  const ProllyHash newCatalog = filledHash(0x22);
  // The fields are the branch, its working branch, the head the branch is expected to have, its
  // new head and its new catalog. A wrong expected head gives SQLITE_BUSY; feature keeps its tip
  // and the working branch stays.
  RebaseFinalizeRefs moved{"feature", "vask_rebase_feature", c2, c2, newCatalog};  // feature is at c1, not c2
  EXPECT_EQ(mutate(rebaseFinalizeLinearRefs, &moved), SQLITE_BUSY);
  EXPECT_EQ(tipOf("feature"), c1);
  EXPECT_TRUE(exists("vask_rebase_feature"));
  RebaseFinalizeRefs missing{"nowhere", "vask_rebase_feature", c1, c2, newCatalog};
  EXPECT_EQ(mutate(rebaseFinalizeLinearRefs, &missing), SQLITE_NOTFOUND);

  RebaseFinalizeRefs finalize{"feature", "vask_rebase_feature", c1, c2, newCatalog};
  EXPECT_EQ(mutate(rebaseFinalizeContinueRefs, &finalize), SQLITE_OK);
  EXPECT_EQ(tipOf("feature"), c2);
  EXPECT_TRUE(exists("vask_rebase_feature"));  // the continue form leaves the working branch
  ProllyHash working{};
  ProllyHash head{};
  ASSERT_EQ(chunkStoreReadBranchWorkingCatalog(db.store(), "feature", &working, &head), SQLITE_OK);
  EXPECT_EQ(working, newCatalog);
  EXPECT_EQ(head, c2);
  // feature already stands at c2, so old and new head are the same. What this call adds is that
  // the linear form deletes the working branch.
  RebaseFinalizeRefs again{"feature", "vask_rebase_feature", c2, c2, newCatalog};
  EXPECT_EQ(mutate(rebaseFinalizeLinearRefs, &again), SQLITE_OK);
  EXPECT_FALSE(exists("vask_rebase_feature"));
}

TEST_F(WorkingBranchRefs, AbortRewritesTheWorkingSetOnlyAtTheOldHead) {
  const struct {
    const char* name;
    bool atOldHead;
  } cases[] = {{"branch unmoved", true}, {"branch moved meanwhile", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RebaseWorkingBranchRefs create{"vask_rebase_feature", c2, filledHash(0x11)};
    ASSERT_EQ(mutate(rebaseCreateWorkingBranchRefs, &create), SQLITE_OK);
    ProllyHash before{};
    ProllyHash beforeHead{};
    (void)chunkStoreReadBranchWorkingCatalog(db.store(), "feature", &before, &beforeHead);
    const ProllyHash restored = filledHash(0x33);
    // Giving c2 as the old head while feature is at c1 stands for a branch that has moved. No new
    // head is passed. The call succeeds in both cases and removes the working branch.
    RebaseFinalizeRefs abort{"feature", "vask_rebase_feature", c.atOldHead ? c1 : c2, {}, restored};
    EXPECT_EQ(mutate(rebaseAbortLinearRefs, &abort), SQLITE_OK);
    EXPECT_FALSE(exists("vask_rebase_feature"));
    ProllyHash working{};
    ProllyHash head{};
    ASSERT_EQ(chunkStoreReadBranchWorkingCatalog(db.store(), "feature", &working, &head), SQLITE_OK);
    EXPECT_EQ(working, c.atOldHead ? restored : before);
  }
}

TEST_F(WorkingBranchRefs, SessionPlacedOnABranchHead) {
  for (auto place : {rebaseSwitchToWorkingBranch, rebaseRestoreBranchState}) {
    // An uncommitted row on main, which placing the session on a branch has to discard.
    db.exec("INSERT INTO t VALUES(3, 'loose')");
    ASSERT_EQ(place(db.get(), "feature"), SQLITE_OK);
    EXPECT_STREQ(sessionBranchName(db.btree()), "feature");
    EXPECT_EQ(db.btree()->session.head, c1);
    EXPECT_EQ(db.rows("SELECT id FROM t ORDER BY id"), (Rows{"1"}));
    EXPECT_EQ(place(db.get(), "nowhere"), SQLITE_NOTFOUND);
    ASSERT_EQ(place(db.get(), "main"), SQLITE_OK);
    // Row 3 hasn't come back with main, which also lets the next round insert id 3 again without a
    // key clash.
    EXPECT_EQ(db.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2"}));
  }
}

TEST_F(WorkingBranchRefs, UncommittedWorkOnlyWhenRecordedAtTheTip) {
  // Starts as true so that the first call has to write false itself; a branch that doesn't exist
  // counts as having no work, not as an error.
  bool dirty = true;
  EXPECT_EQ(rebaseBranchHasUncommittedWork(db.get(), "nowhere", &dirty), SQLITE_OK);
  EXPECT_FALSE(dirty);
  EXPECT_EQ(rebaseBranchHasUncommittedWork(db.get(), "feature", &dirty), SQLITE_OK);
  EXPECT_FALSE(dirty);
  db.exec("SELECT vask_checkout('feature'); INSERT INTO t VALUES(9, 'nine'); SELECT vask_checkout('main');");
  EXPECT_EQ(rebaseBranchHasUncommittedWork(db.get(), "feature", &dirty), SQLITE_OK);
  EXPECT_TRUE(dirty);
  // Recorded against another commit than the tip: not this branch's work any more.
  ASSERT_EQ(btreeWriteWorkingState(db.store(), "feature", &c2, &c2), SQLITE_OK);
  EXPECT_EQ(rebaseBranchHasUncommittedWork(db.get(), "feature", &dirty), SQLITE_OK);
  EXPECT_FALSE(dirty);
}

// ---- plan table ----

class PlanTable : public ::testing::Test {
 protected:
  std::pair<int, std::string> validate() {
    char* message = nullptr;
    const int rc = vaskmereValidateRebasePlanTable(db.get(), &message);
    std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    return {rc, text};
  }
  TempFolder folder;
  SqlDb db{folder.file("plan.db")};
};

TEST_F(PlanTable, SchemaCheckedColumnByColumn) {
  const std::string unexpected =
      "vask_rebase has an unexpected schema; expected: CREATE TABLE vask_rebase(rebase_order REAL PRIMARY KEY, action "
      "TEXT, commit_hash TEXT, commit_message TEXT)";
  // Column names match without regard to case, and types are looser than their spelling:
  // VARCHAR(9) and CLOB have text affinity in SQLite and pass, as does a NUMERIC key. INTEGER
  // PRIMARY KEY is refused; such a column is the rowid and couldn't hold an order like 1.5.
  const struct {
    const char* name;
    const char* create;
    int rc;
    std::string message;
  } cases[] = {
      {"no table", nullptr, SQLITE_NOTFOUND, "no rebase in progress"},
      {"as created",
       "CREATE TABLE vask_rebase(rebase_order REAL PRIMARY KEY, action TEXT, commit_hash TEXT, commit_message TEXT)",
       SQLITE_OK, ""},
      {"names in any case, NUMERIC key, VARCHAR texts",
       "CREATE TABLE vask_rebase(REBASE_ORDER NUMERIC PRIMARY KEY, Action VARCHAR(9), commit_hash CLOB, commit_message "
       "TEXT)",
       SQLITE_OK, ""},
      {"extra column",
       "CREATE TABLE vask_rebase(rebase_order REAL PRIMARY KEY, action TEXT, commit_hash TEXT, commit_message TEXT, x)",
       SQLITE_CONSTRAINT, unexpected},
      {"renamed column",
       "CREATE TABLE vask_rebase(rebase_order REAL PRIMARY KEY, verb TEXT, commit_hash TEXT, commit_message TEXT)",
       SQLITE_CONSTRAINT, unexpected},
      {"integer key",
       "CREATE TABLE vask_rebase(rebase_order INTEGER PRIMARY KEY, action TEXT, commit_hash TEXT, commit_message TEXT)",
       SQLITE_CONSTRAINT, unexpected},
      {"key not first",
       "CREATE TABLE vask_rebase(rebase_order REAL, action TEXT PRIMARY KEY, commit_hash TEXT, commit_message TEXT)",
       SQLITE_CONSTRAINT, unexpected},
      {"blob action",
       "CREATE TABLE vask_rebase(rebase_order REAL PRIMARY KEY, action BLOB, commit_hash TEXT, commit_message TEXT)",
       SQLITE_CONSTRAINT, unexpected},
      {"three columns", "CREATE TABLE vask_rebase(rebase_order REAL PRIMARY KEY, action TEXT, commit_hash TEXT)",
       SQLITE_CONSTRAINT, unexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("DROP TABLE IF EXISTS vask_rebase");
    if (c.create != nullptr) db.exec(c.create);
    EXPECT_EQ(validate(), std::make_pair(c.rc, c.message));
  }
}

TEST_F(PlanTable, ActionsCheckedInOrder) {
  // The action field is a plain char*, hence the cast. The rows point at literals, so nothing may
  // write to or free them. Their order is 1.0 throughout: array position decides the sequence.
  const auto row = [](const char* action) { return RebasePlanRow{1.0, const_cast<char*>(action), {}, nullptr}; };
  // Unknown words are looked for in the whole plan before the order is judged: fixup then edit
  // reports edit, though a leading fixup is already wrong. Drops are skipped in finding the first
  // action, so drop then fixup fails just as a leading squash does.
  const struct {
    const char* name;
    std::vector<RebasePlanRow> rows;
    int rc;
    std::string message;
  } cases[] = {
      {"empty plan", {}, SQLITE_OK, ""},
      {"drops only", {row("drop"), row("drop")}, SQLITE_OK, ""},
      {"pick then squash and fixup", {row("pick"), row("squash"), row("fixup")}, SQLITE_OK, ""},
      {"drop before reword", {row("drop"), row("reword"), row("pick")}, SQLITE_OK, ""},
      {"squash first", {row("squash"), row("pick")}, SQLITE_ERROR, "first non-drop action must be pick or reword"},
      {"fixup after a drop", {row("drop"), row("fixup")}, SQLITE_ERROR, "first non-drop action must be pick or reword"},
      {"capital letter",
       {row("pick"), row("Pick")},
       SQLITE_ERROR,
       "unknown rebase action \"Pick\": expected pick, reword, squash, fixup or drop"},
      {"unknown word is reported before the order",
       {row("fixup"), row("edit")},
       SQLITE_ERROR,
       "unknown rebase action \"edit\": expected pick, reword, squash, fixup or drop"},
      {"absent action",
       {row(nullptr)},
       SQLITE_ERROR,
       "unknown rebase action \"\": expected pick, reword, squash, fixup or drop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char* message = nullptr;
    EXPECT_EQ(rebaseCheckPlanActions(c.rows.data(), static_cast<int32_t>(c.rows.size()), &message), c.rc);
    EXPECT_EQ(message != nullptr ? std::string(message) : std::string(), c.message);
    sqlite3_free(message);
  }
}

TEST_F(PlanTable, RowsReadBackInOrderAndBadHashesRefused) {
  db.exec(
      "CREATE TABLE vask_rebase(rebase_order REAL PRIMARY KEY, action TEXT, commit_hash TEXT, commit_message TEXT)");
  // Forty hex digits make 20 bytes, so 'a' forty times reads as 0xAA throughout. The other hash is
  // in capitals with extra text behind it: case doesn't matter and what follows digit 40 is
  // ignored.
  const std::string lower(40, 'a');
  const std::string upper = std::string(40, 'B') + "trailing";
  db.exec("INSERT INTO vask_rebase VALUES (2.0, 'pick', '" + lower + "', 'second'), (1.5, 'squash', '" + upper +
          "', NULL)");
  RebasePlanRow* rows = nullptr;
  int32_t count = 0;
  ASSERT_EQ(rebaseLoadPlan(db.get(), &rows, &count), SQLITE_OK);
  ASSERT_EQ(count, 2);
  // The row with order 2.0 was inserted first, so finding 1.5 at index 0 shows that the plan is
  // sorted by rebase_order.
  EXPECT_EQ(rows[0].order, 1.5);
  EXPECT_STREQ(rows[0].action, "squash");
  EXPECT_EQ(rows[0].commit, filledHash(0xBB));
  EXPECT_EQ(rows[0].message, nullptr);
  EXPECT_STREQ(rows[1].message, "second");
  EXPECT_EQ(rows[1].commit, filledHash(0xAA));
  rebaseFreePlan(rows, count);
  for (const char* bad : {"'abc'", "NULL", "'zz3456789012345678901234567890123456789'"}) {
    SCOPED_TRACE(bad);
    db.exec(std::string("INSERT INTO vask_rebase VALUES (9, 'pick', ") + bad + ", '')");
    // The two good rows are still in the table, yet one bad hash fails the load and gives no
    // partial plan. On the first pass rows still holds the pointer freed above, so the loader has
    // to reset it.
    EXPECT_EQ(rebaseLoadPlan(db.get(), &rows, &count), SQLITE_CORRUPT);
    EXPECT_EQ(rows, nullptr);
    db.exec("DELETE FROM vask_rebase WHERE rebase_order = 9");
  }
}

TEST_F(PlanTable, WrittenPlanKeepsOrderAndFractions) {
  // The apostrophe checks that a message with a quote in it reaches the table intact. The second
  // row has no action, which is written as pick.
  RebasePlanRow rows[] = {{1.0, const_cast<char*>("pick"), filledHash(0x01), const_cast<char*>("it's one")},
                          {1.5, nullptr, filledHash(0x02), nullptr}};
  ASSERT_EQ(rebaseWritePlanTable(db.get(), rows, 2), SQLITE_OK);
  EXPECT_EQ(
      db.rows("SELECT rebase_order, action, substr(commit_hash, 1, 4), commit_message FROM vask_rebase ORDER BY 1"),
      (Rows{"1.0|pick|0101|it's one", "1.5|pick|0202|"}));
  EXPECT_EQ(validate().first, SQLITE_OK);
  ASSERT_EQ(rebaseDropPlan(db.get()), SQLITE_OK);
  EXPECT_EQ(validate().first, SQLITE_NOTFOUND);
}

}  // namespace
