// Which vask_history_, vask_diff_ and vask_at_ names a connection knows, and when: the tables of
// the refs' commits at open, older names on first use, a new commit's tables at once.
#include <gtest/gtest.h>

#include "chunkstore/refs/refs_operations.h"
#include "history_fixture.h"
#include "objects/hash_text.h"

namespace {

using RegistrationTest = HistoryFile;

TEST_F(RegistrationTest, CommittedTablesAnswerAtOnceUncommittedOnesDoNot) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  for (const char* prefix : {"vask_history_", "vask_diff_"}) {
    EXPECT_EQ(db->error(std::string("SELECT * FROM ") + prefix + "t"), std::string("no such table: ") + prefix + "t");
  }
  db->exec("INSERT INTO t VALUES (1, 'a')");
  commitAll("one", 1);
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_history_t"), "1");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_diff_t"), "1");
  db->exec("CREATE TABLE u(id INTEGER PRIMARY KEY)");
  EXPECT_EQ(db->error("SELECT * FROM vask_history_u"), "no such table: vask_history_u");
  EXPECT_EQ(db->error("SELECT * FROM vask_diff_notes WHERE diff_type = 'removed'"), "no such table: vask_diff_notes");
  EXPECT_EQ(db->error("CREATE VIRTUAL TABLE v USING vask_diff_nosuch(nosuch)"), "no such module: vask_diff_nosuch");
}

TEST_F(RegistrationTest, DroppedAndRenamedTablesAnswerAfterReopen) {
  db->exec("CREATE TABLE gone(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO gone VALUES (1, 'a')");
  db->exec("CREATE TABLE old(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO old VALUES (7, 'x')");
  commitAll("both", 1);
  db->exec("DROP TABLE gone; ALTER TABLE old RENAME TO renamed");
  commitAll("dropped and renamed", 2);
  reopen();
  EXPECT_EQ(db->value("SELECT v FROM vask_history_gone"), "a");
  EXPECT_EQ(db->value("SELECT diff_type || from_v FROM vask_diff_gone"), "removeda");
  EXPECT_EQ(db->value("SELECT group_concat(id) FROM vask_history_old"), "7");
  EXPECT_EQ(db->value("SELECT group_concat(id) FROM vask_history_renamed"), "7");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_diff_renamed"), "1");
  EXPECT_EQ(db->value("SELECT count(*) FROM pragma_module_list WHERE name = 'vask_history_gone'"), "1");
  EXPECT_EQ(db->error("SELECT * FROM vask_history_never"), "no such table: vask_history_never");
}

TEST_F(RegistrationTest, TheFirstUseOfAnOlderNameWalksOncePerStateOfTheRefs) {
  db->exec("CREATE TABLE gone(id INTEGER PRIMARY KEY); INSERT INTO gone VALUES (1)");
  commitAll("one", 1);
  db->exec("DROP TABLE gone");
  commitAll("two", 2);
  reopen();
  // The open registers the head's tables only.
  EXPECT_EQ(db->value("SELECT count(*) FROM pragma_module_list WHERE name LIKE 'vask_%_gone'"), "0");
  EXPECT_EQ(db->error("SELECT * FROM vask_history_nosuch"), "no such table: vask_history_nosuch");
  EXPECT_EQ(db->value("SELECT count(*) FROM pragma_module_list WHERE name LIKE 'vask_%_gone'"), "3");
}

TEST_F(RegistrationTest, AnUnreachableTableAnswersOnceARefReachesIt) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1)");
  const std::string head = commitAll("one", 1);
  db->exec("CREATE TABLE hidden(id INTEGER PRIMARY KEY); INSERT INTO hidden VALUES (5)");
  ProllyHash parent{};
  ASSERT_TRUE(vaskmereHashFromHex(head.c_str(), &parent));
  const ProllyHash loose = storeCommit(db->store(), {parent}, "loose", 1700000000, db->workingCatalog());
  db->exec("DROP TABLE hidden");
  EXPECT_EQ(db->error("SELECT * FROM vask_history_hidden"), "no such table: vask_history_hidden");
  ASSERT_EQ(chunkStoreAddBranch(db->store(), "side", &loose), SQLITE_OK);
  EXPECT_EQ(db->value("SELECT id FROM vask_history_hidden('side')"), "5");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_history_hidden"), "0");
}

// t2 lives only in c2, which a reset leaves behind; the file is opened while c2 is reachable.
class RegistrationAfterReset : public RegistrationTest {
 protected:
  void SetUp() override {
    db->exec("CREATE TABLE old(id INTEGER PRIMARY KEY); INSERT INTO old VALUES (4)");
    commitAll("c0", 1);
    db->exec("DROP TABLE old; CREATE TABLE t1(id INTEGER PRIMARY KEY)");
    commitAll("c1", 2);
    db->exec("CREATE TABLE t2(id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO t2 VALUES (1, 1)");
    commitAll("c2", 3);
    db->exec("DROP TABLE t2");
    commitAll("c3", 4);
    reopen();
  }
};

// The open stands for a walk of every commit the refs reached then: a table created again under
// the name of one only c2 held reads through its history tables after the reset. A connection
// opened after the reset never reached c2.
TEST_F(RegistrationAfterReset, TablesOfCommitsReachableAtTheOpenStay) {
  ASSERT_EQ(db->value("SELECT vask_reset('HEAD~2')"), "0");
  db->exec("CREATE TABLE t2(id INTEGER PRIMARY KEY, v INTEGER)");
  for (const char* read : {"SELECT count(*) FROM vask_at_t2('HEAD')", "SELECT count(*) FROM vask_diff_t2",
                           "SELECT count(*) FROM vask_history_t2"}) {
    EXPECT_EQ(db->value(read), "0") << read;
  }
  SqlDb later(folder.file("history.db"));
  EXPECT_EQ(later.error("SELECT * FROM vask_history_t2"), "no such table: vask_history_t2");
}

// Commits the open reached and a collection removed since are left out of the walk; older names of
// the commits still reachable answer.
TEST_F(RegistrationAfterReset, CommitsCollectedSinceTheOpenAreLeftOut) {
  ASSERT_EQ(db->value("SELECT vask_reset('--hard', 'HEAD~2')"), "0");
  ASSERT_EQ(db->error("SELECT vask_gc()"), "");
  EXPECT_EQ(db->value("SELECT group_concat(id) FROM vask_history_old"), "4");
}

TEST_F(RegistrationTest, DeclaredColumnsFollowACommittedAlter) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a')");
  commitAll("one", 1);
  EXPECT_EQ(db->value("SELECT count(*) FROM pragma_table_info('vask_history_t')"), "5");
  db->exec("ALTER TABLE t ADD COLUMN w TEXT");
  commitAll("two", 2);
  EXPECT_EQ(db->value("SELECT count(*) FROM pragma_table_info('vask_history_t')"), "6");
  EXPECT_EQ(db->value("SELECT group_concat(ifnull(w, '-')) FROM vask_history_t"), "-,-");
}

// The text with each '$' replaced by the table's name and each '@' by the column's.
std::string filled(std::string text, const std::string& table, const std::string& column = "") {
  for (size_t at = 0; (at = text.find_first_of("$@", at)) != std::string::npos;) {
    const std::string& by = text[at] == '$' ? table : column;
    text.replace(at, 1, by);
    at += by.size();
  }
  return text;
}

// A per-table table shows the table's columns as the schema has them when a statement names it, also
// after a schema change that no commit followed, on this connection or another.
TEST_F(RegistrationTest, DeclaredColumnsFollowTheSchemaBeforeACommit) {
  const struct {
    const char* change;
    const char* column;  // a column the change makes
  } cases[] = {
      {"ALTER TABLE $ RENAME COLUMN v TO w", "w"},
      {"DROP TABLE $; CREATE TABLE $(id INTEGER PRIMARY KEY, x TEXT, y INTEGER)", "y"},
      {"ALTER TABLE $ ADD COLUMN z TEXT", "z"},
  };
  constexpr int kCases = sizeof cases / sizeof cases[0];
  const char* const reads[] = {"SELECT @ FROM vask_at_$('HEAD')", "SELECT @ FROM vask_history_$",
                               "SELECT to_@ FROM vask_diff_$"};
  for (int i = 0; i < 2 * kCases; ++i) {
    db->exec(filled("CREATE TABLE $(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO $ VALUES (1, 'a')",
                    "t" + std::to_string(i)));
  }
  commitAll("tables", 1);
  // The first round of changes is made on the reading connection, the second on another.
  SqlDb other(folder.file("history.db"));
  for (int i = 0; i < 2 * kCases; ++i) {
    const std::string table = "t" + std::to_string(i);
    const auto& c = cases[i % kCases];
    for (const char* read : reads) EXPECT_EQ(db->error(filled(read, table, "id")), "") << read;
    (i < kCases ? *db : other).exec(filled(c.change, table));
    for (const char* read : reads) {
      EXPECT_EQ(db->error(filled(read, table, c.column)), "") << filled(c.change, table) << ": " << read;
    }
  }
  EXPECT_EQ(joined("SELECT id, ifnull(w, '-') FROM vask_at_t0('HEAD')"), "1|-");
  EXPECT_EQ(joined("SELECT id, v, ifnull(z, '-') FROM vask_at_t5('HEAD')"), "1|a|-");
}

TEST_F(RegistrationTest, StatementsOnATableAcrossAReRegisteringCommit) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  commitAll("one", 1);
  sqlite3_stmt* prepared = nullptr;
  sqlite3_stmt* scanning = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db->get(), "SELECT id FROM vask_history_t", -1, &prepared, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(db->get(), "SELECT to_id FROM vask_diff_t", -1, &scanning, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(scanning), SQLITE_ROW);
  db->exec("INSERT INTO t VALUES (3, 'c')");
  commitAll("two", 2);
  int rows = 1;
  while (sqlite3_step(scanning) == SQLITE_ROW) ++rows;
  EXPECT_EQ(sqlite3_finalize(scanning), SQLITE_OK);
  EXPECT_EQ(rows, 2);
  rows = 0;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) ++rows;
  EXPECT_EQ(rc, SQLITE_DONE);
  EXPECT_EQ(rows, 5);
  sqlite3_finalize(prepared);
}

}  // namespace
