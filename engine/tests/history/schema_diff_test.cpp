// vask_schema_diff with a table name across a rename, and vask_schemas reporting a failed step
// instead of a shorter list.
#include <gtest/gtest.h>

#include <string>

#include "history_fixture.h"

namespace {

// Compares table definitions between two refs and checks that listing all schemas fails when
// interrupted. The fixture commits a table and then only its rename, so HEAD~1 knows it as a and
// HEAD as b; the diff tests read across that pair and against the uncommitted state. The
// interruption test uses a database of its own.
class SchemaDiffTest : public HistoryFile {
 protected:
  void SetUp() override {
    db->exec("CREATE TABLE a(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO a VALUES (1, 'x')");
    commitAll("one", 1);
    db->exec("ALTER TABLE a RENAME TO b");
    commitAll("two", 2);
  }
};

TEST_F(SchemaDiffTest, ARenameIsOneRowByEitherName) {
  const std::string rename =
      "a|b|CREATE TABLE a(id INTEGER PRIMARY KEY, v TEXT)|CREATE TABLE b(id INTEGER PRIMARY KEY, v TEXT)";
  EXPECT_EQ(joined("SELECT * FROM vask_schema_diff('HEAD~1', 'HEAD')"), rename);
  EXPECT_EQ(joined("SELECT * FROM vask_schema_diff('HEAD~1', 'HEAD', 'a')"), rename);
  EXPECT_EQ(joined("SELECT * FROM vask_schema_diff('HEAD~1', 'HEAD', 'b')"), rename);
  EXPECT_EQ(joined("SELECT from_table_name, to_table_name FROM vask_schema_diff('HEAD', 'HEAD~1')"), "b|a");
}

TEST_F(SchemaDiffTest, ARenameWithChangedRowsIsADropAndAnAdd) {
  db->exec("ALTER TABLE b RENAME TO c; INSERT INTO c VALUES (2, 'y')");
  // The extra row makes the contents of b and c differ, so they are not paired. The absent side's
  // name is an empty string: a NULL would turn the whole concatenation into NULL.
  EXPECT_EQ(joined("SELECT from_table_name || '>' || to_table_name FROM vask_schema_diff('HEAD', 'WORKING')"),
            ">c b>");
}

TEST_F(SchemaDiffTest, Messages) {
  EXPECT_EQ(db->error("SELECT * FROM vask_schema_diff('HEAD~1...HEAD')"),
            "Invalid argument to vask_schema_diff: HEAD~1...HEAD");
  EXPECT_EQ(db->error("SELECT * FROM vask_schema_diff('a..b..c')"), "Invalid argument to vask_schema_diff: a..b..c");
  // A single "from..to" argument is split into two refs, so the error can name the side that
  // failed.
  EXPECT_EQ(db->error("SELECT * FROM vask_schema_diff('nosuch..HEAD')"),
            "vask_schema_diff: from_ref 'nosuch' could not be resolved");
  EXPECT_EQ(db->error("SELECT * FROM vask_schema_diff('HEAD', 'nosuch')"),
            "vask_schema_diff: to_ref 'nosuch' could not be resolved");
  EXPECT_EQ(db->error("SELECT * FROM vask_schema_diff(NULL, 'HEAD')"), "vask_schema_diff requires from_ref and to_ref");
}

// Interrupts once, at the given step: a statement that went on afterwards would finish.
int interruptAfter(void* steps) { return --*static_cast<int*>(steps) == 0 ? 1 : 0; }

TEST(Schemas, AnInterruptedListFailsInsteadOfEndingEarly) {
  TempFolder folder;
  SqlDb db(folder.file("schemas.db"));
  std::string views;
  for (int i = 0; i < 200; ++i) views += "CREATE VIEW v" + std::to_string(i) + " AS SELECT " + std::to_string(i) + ";";
  db.exec(views);
  EXPECT_EQ(db.value("SELECT count(*) FROM vask_schemas WHERE type = 'view'"), "200");
  EXPECT_EQ(db.value("SELECT name FROM vask_schemas WHERE name = 'v7'"), "v7");
  // With a period of 1 the handler is called at each virtual machine step; the count reaches 0 on
  // the 50th call and goes negative after it.
  int steps = 50;
  sqlite3_progress_handler(db.get(), 1, interruptAfter, &steps);
  EXPECT_EQ(db.error("SELECT count(*) FROM vask_schemas"), "interrupted");
  // The handler holds the address of the local steps, so it is removed before that variable goes
  // out of scope.
  sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
}

}  // namespace
