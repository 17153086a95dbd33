// ALTER TABLE ADD COLUMN with a default hands the new column to the engine's materialising
// function, which writes the default into existing rows without firing triggers.
#include <string>
#include <vector>

#include "btree/btree_ops.h"
#include "rules_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// Stands in for the engine's function: records "db|table|column" for each call.
void recordCall(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // The vector arrives through the user-data pointer given at registration, so it has to stay
  // alive for as long as the connection may call the function.
  auto* calls = static_cast<Calls*>(sqlite3_user_data(context));
  std::string call;
  for (int i = 0; i < argc; i++) {
    if (i > 0) call += '|';
    // SQL NULL would come back from sqlite3_value_text as a null pointer, which += cannot take, so
    // the arguments have to be non-NULL.
    call += reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
  }
  calls->push_back(call);
  sqlite3_result_null(context);
}

// What the materialising function does around its own UPDATE.
void setTriggerSuppression(sqlite3* db, bool on) {
  if (on) {
    db->mDbFlags |= VASKMERE_DBFLAG_NoTriggers;
  } else {
    // The cast makes the complement in the unsigned 32-bit type, so that one bit is cleared and
    // the connection's other flags stay as they were.
    db->mDbFlags &= ~static_cast<u32>(VASKMERE_DBFLAG_NoTriggers);
  }
}

void failCall(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_error_code(context, SQLITE_FULL); }

class AddedColumnDefault : public RulesFixture {};

TEST_F(AddedColumnDefault, CallFollowsColumnsWithANonNullDefault) {
  struct Case {
    const char* alter;
    Calls calls;
  };
  // Only a default other than NULL leads to a call. The last three cases, an explicit NULL
  // default, no default and a generated column, expect an empty list.
  const Case cases[] = {
      {"ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7", {"main|t|c"}},
      {"ALTER TABLE t ADD COLUMN \"odd name\" TEXT DEFAULT 'x'", {"main|t|odd name"}},
      {"ALTER TABLE aux.t ADD COLUMN c DEFAULT -1", {"aux|t|c"}},
      {"ALTER TABLE t ADD COLUMN c DEFAULT NULL", {}},
      {"ALTER TABLE t ADD COLUMN c", {}},
      {"ALTER TABLE t ADD COLUMN c AS (a + 1)", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alter);
    // The increment happens here, so the first pass opens a0.db and then attaches aux1.db.
    TestDb* db = openVersioned("a" + std::to_string(n++) + ".db");
    Calls calls;
    // Registration has to come before the ALTER, and it binds this pass's own calls vector, so
    // records from one case cannot leak into the next.
    ASSERT_EQ(sqlite3_create_function(db->handle(), "vaskmere_internal_materialize_default_column", 3, SQLITE_UTF8,
                                      &calls, recordCall, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_SQL_OK(db, "ATTACH '" + stockName("aux" + std::to_string(n) + ".db") + "' AS aux");
    // Both databases get a table named t, so only the first part of the recorded text tells which
    // one was altered.
    ASSERT_SQL_OK(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b); INSERT INTO t VALUES (1, 'one')");
    ASSERT_SQL_OK(db, "CREATE TABLE aux.t(a INTEGER PRIMARY KEY, b); INSERT INTO aux.t VALUES (1, 'one')");
    ASSERT_SQL_OK(db, c.alter);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(AddedColumnDefault, NoCallWithoutTheFunction) {
  TestDb* db = openStock();
  ASSERT_SQL_OK(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b); INSERT INTO t VALUES (1, 'one')");
  ASSERT_SQL_OK(db, "ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7");
  // With no function to rewrite the row, SQLite supplies the 7 on reading, since the stored record
  // is shorter than the new column list.
  EXPECT_EQ(db->rows("SELECT a, c FROM t"), (std::vector<std::string>{"1|7"}));
}

TEST_F(AddedColumnDefault, FunctionFailureFailsTheAlterAndRollsItBack) {
  TestDb* db = openVersioned();
  ASSERT_EQ(sqlite3_create_function(db->handle(), "vaskmere_internal_materialize_default_column", 3, SQLITE_UTF8,
                                    nullptr, failCall, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_SQL_OK(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b); INSERT INTO t VALUES (1, 'one')");
  // The function's own code has to come out of the ALTER unchanged. SQLITE_FULL is distinctive
  // enough not to be mistaken for a general SQL error.
  EXPECT_EQ(db->exec("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7"), SQLITE_FULL);
  EXPECT_EQ(db->rows("SELECT name FROM pragma_table_info('t')"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AddedColumnDefault, SuppressionFlagHidesTriggersFromEveryStatementKind) {
  TestDb* db = openVersioned();
  ASSERT_SQL_OK(db,
                "CREATE TABLE t(a INTEGER PRIMARY KEY, b UNIQUE);"
                "CREATE TABLE log(what);"
                "CREATE TRIGGER ti AFTER INSERT ON t BEGIN INSERT INTO log VALUES ('insert'); END;"
                "CREATE TRIGGER tu AFTER UPDATE ON t BEGIN INSERT INTO log VALUES ('update'); END;"
                "CREATE TRIGGER td AFTER DELETE ON t BEGIN INSERT INTO log VALUES ('delete'); END;"
                "PRAGMA recursive_triggers=ON");
  // With triggers on, these log five rows: one insert, one update, then two from the REPLACE,
  // whose 'y' collides with row 1 on the UNIQUE column and so deletes it before inserting row 2,
  // and one for the final DELETE. The delete inside REPLACE fires its trigger only because
  // recursive_triggers is on.
  const char* statements[] = {"INSERT INTO t VALUES (1, 'x')", "UPDATE t SET b='y'",
                              "INSERT OR REPLACE INTO t VALUES (2, 'y')", "DELETE FROM t"};
  // The last statement empties t and the loop empties log, so the second pass starts from the same
  // state as the first.
  for (bool suppressed : {true, false}) {
    SCOPED_TRACE(suppressed ? "suppressed" : "firing");
    setTriggerSuppression(db->handle(), suppressed);
    for (const char* sql : statements) ASSERT_SQL_OK(db, sql);
    setTriggerSuppression(db->handle(), false);
    EXPECT_EQ(db->value("SELECT count(*) FROM log"), suppressed ? "0" : "5");
    ASSERT_SQL_OK(db, "DELETE FROM log");
  }
}

}  // namespace
