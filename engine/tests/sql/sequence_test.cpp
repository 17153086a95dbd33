// AUTOINCREMENT on versioned databases: the chunk store keeps each counter beside
// sqlite_sequence, so a counter never falls back when sqlite_sequence does, follows DROP and
// RENAME, survives a reopen, and a failure to keep it fails the statement.
#include <string>
#include <vector>

#include "btree/prolly_btree.h"
#include "chunkstore/refs/refs_operations.h"
#include "sql_fixture.h"
#include "support/alloc_faults.h"

namespace {

ChunkStore* storeOf(sqlite3* db) { return &prollyBtreeOf(db->aDb[0].pBt)->pStore->chunkStore; }

int64_t storedCounter(sqlite3* db, const char* table) { return chunkStoreGetSequenceValue(storeOf(db), table); }

class Sequences : public SqlFixture {
 protected:
  sqlite3* db = nullptr;
  void SetUp() override {
    SqlFixture::SetUp();
    db = openVersioned("seq.db");
    EXEC_OK(db, "CREATE TABLE s(id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                "INSERT INTO s(v) VALUES('a'), ('b'), ('c'), ('d'), ('e');");
  }
};

TEST_F(Sequences, CounterDoesNotFallBackWithSqliteSequence) {
  EXPECT_EQ(storedCounter(db, "s"), 5);
  const char* fallBacks[] = {
      "DELETE FROM s; DELETE FROM sqlite_sequence;",
      "DELETE FROM s; UPDATE sqlite_sequence SET seq = 2;",
  };
  int64_t expected = 6;
  for (const char* fallBack : fallBacks) {
    EXEC_OK(db, fallBack);
    EXEC_OK(db, "INSERT INTO s(v) VALUES('next')");
    EXPECT_EQ(sqlite3_last_insert_rowid(db), expected) << fallBack;
    EXPECT_EQ(integerOf(db, "SELECT seq FROM sqlite_sequence WHERE name = 's'"), expected) << fallBack;
    expected++;
  }
}

TEST_F(Sequences, AnInsertOfNoRowsStillWritesTheLargerCounterBack) {
  EXEC_OK(db, "DELETE FROM sqlite_sequence");
  EXEC_OK(db, "INSERT INTO s(v) SELECT v FROM s WHERE 0");
  EXPECT_EQ(integerOf(db, "SELECT seq FROM sqlite_sequence WHERE name = 's'"), 5);
}

TEST_F(Sequences, SurviveReopen) {
  close(db);
  db = openVersioned("seq.db");
  EXEC_OK(db, "DELETE FROM s; DELETE FROM sqlite_sequence; INSERT INTO s(v) VALUES('after reopen');");
  EXPECT_EQ(sqlite3_last_insert_rowid(db), 6);
}

TEST_F(Sequences, DropRemovesTheCounterAndRenameMovesIt) {
  EXEC_OK(db, "ALTER TABLE s RENAME TO \"Renamed\"");
  EXPECT_EQ(storedCounter(db, "s"), 0);
  EXPECT_EQ(storedCounter(db, "Renamed"), 5);
  EXEC_OK(db, "DELETE FROM \"Renamed\"; DELETE FROM sqlite_sequence; INSERT INTO \"Renamed\"(v) VALUES('x');");
  EXPECT_EQ(sqlite3_last_insert_rowid(db), 6);

  EXEC_OK(db, "DROP TABLE \"Renamed\"");
  EXPECT_EQ(storedCounter(db, "Renamed"), 0);
  EXEC_OK(db, "CREATE TABLE \"Renamed\"(id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT); INSERT INTO \"Renamed\"(v) VALUES('y');");
  EXPECT_EQ(sqlite3_last_insert_rowid(db), 1);
}

TEST_F(Sequences, TempAndStockDatabasesGetNoCounterOpcodes) {
  EXEC_OK(db, ("ATTACH '" + path("stock.db") + "' AS stock").c_str());
  EXEC_OK(db, "CREATE TABLE stock.a(id INTEGER PRIMARY KEY AUTOINCREMENT, v);"
              "CREATE TEMP TABLE ta(id INTEGER PRIMARY KEY AUTOINCREMENT, v);");
  struct Case {
    const char* statement;
    bool counterOpcodes;
  };
  const Case cases[] = {
      {"INSERT INTO s(v) VALUES(1)", true},
      {"INSERT INTO stock.a(v) VALUES(1)", false},
      {"INSERT INTO ta(v) VALUES(1)", false},
      {"DROP TABLE s", true},
      {"DROP TABLE stock.a", false},
      {"ALTER TABLE s RENAME TO s2", true},
      {"ALTER TABLE stock.a RENAME TO a2", false},
  };
  for (const auto& c : cases) {
    int counterOps = 0;
    for (const auto& op : opcodesOf(db, c.statement)) counterOps += op.rfind("VaskmereSeq", 0) == 0 ? 1 : 0;
    EXPECT_EQ(counterOps > 0, c.counterOpcodes) << c.statement;
  }
  EXEC_OK(db, "INSERT INTO stock.a(v) VALUES(1); INSERT INTO ta(v) VALUES(1);");
  EXPECT_EQ(storedCounter(db, "a"), 0);
  EXPECT_EQ(storedCounter(db, "ta"), 0);
}

// A statement that fails after it raised the counter, and a rollback to a savepoint, give back what
// they raised, dropped or renamed, as they do with sqlite_sequence's row: the counters and the next
// key are those of a stock file after the same statements.
TEST_F(Sequences, RollbacksInsideATransactionGiveTheCounterBackAsOnAStockFile) {
  const std::vector<std::vector<const char*>> cases = {
      // The foreign key fails at the statement's end, after the counter was raised for the new key.
      {"CREATE TABLE c(p REFERENCES s(id)); PRAGMA foreign_keys = ON;"
       "CREATE TRIGGER orphan AFTER INSERT ON s WHEN new.v = 'orphan' BEGIN INSERT INTO c VALUES (-5); END",
       "BEGIN", "INSERT INTO s(v) VALUES ('orphan')", "INSERT INTO s(id, v) VALUES (-1, 'below the counter')",
       "COMMIT"},
      {"BEGIN", "SAVEPOINT a", "INSERT INTO s(v) VALUES ('x')", "ROLLBACK TO a",
       "INSERT INTO s(id, v) VALUES (-1, 'below the counter')", "COMMIT"},
      {"SAVEPOINT a", "INSERT INTO s(v) VALUES ('x')", "SAVEPOINT b", "INSERT INTO s(v) VALUES ('y')", "RELEASE b",
       "ROLLBACK TO a", "RELEASE a"},
      {"BEGIN", "INSERT INTO s(v) VALUES ('kept')", "SAVEPOINT a", "INSERT INTO s(v) VALUES ('x')", "RELEASE a",
       "SAVEPOINT b", "INSERT INTO s(v) VALUES ('y')", "ROLLBACK TO b", "COMMIT"},
      {"BEGIN", "SAVEPOINT a", "DROP TABLE s", "ROLLBACK TO a", "COMMIT"},
      {"BEGIN", "SAVEPOINT a", "ALTER TABLE s RENAME TO s2", "ROLLBACK TO a", "COMMIT"},
  };
  const char* const setUp = "CREATE TABLE s(id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                            "INSERT INTO s(v) VALUES('a'), ('b'), ('c'), ('d'), ('e');";
  // The counters, then the key the next insert takes.
  const auto outcome = [](sqlite3* db) {
    std::string text;
    for (const auto& row : rowsOf(db, "SELECT name, seq FROM sqlite_sequence ORDER BY name")) text += row + ";";
    if (execSql(db, "INSERT INTO s(v) VALUES ('next')") != SQLITE_OK) return text + sqlite3_errmsg(db);
    return text + std::to_string(sqlite3_last_insert_rowid(db));
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string results[2];
    for (int kind = 0; kind < 2; ++kind) {
      const std::string name = "case" + std::to_string(i) + (kind == 0 ? "-versioned.db" : "-stock.db");
      sqlite3* file = kind == 0 ? openVersioned(name) : openStock(name);
      EXEC_OK(file, setUp);
      for (const char* step : cases[i]) execSql(file, step);
      results[kind] = outcome(file);
    }
    EXPECT_EQ(results[0], results[1]) << "case " << i << ", first step " << cases[i].front();
  }
}

// Inside a transaction little allocates after the counter is kept, so a failure to keep it
// would otherwise go unnoticed: every insert that reports success has raised the counter.
TEST_F(Sequences, FailureToKeepTheCounterFailsTheStatement) {
  alloc_faults::install();
  bool succeeded = false;
  for (int n = 1; !succeeded && n < 1000; n++) {
    const std::string table = "f" + std::to_string(n);
    EXEC_OK(db, "CREATE TABLE " + table + "(id INTEGER PRIMARY KEY AUTOINCREMENT, v)");
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, ("INSERT INTO " + table + "(v) VALUES(1)").c_str(), -1, &insert, nullptr),
              SQLITE_OK);
    EXEC_OK(db, "BEGIN");
    alloc_faults::failFrom(n);
    succeeded = sqlite3_step(insert) == SQLITE_DONE;
    alloc_faults::failFrom(0);
    sqlite3_finalize(insert);
    if (succeeded) {
      EXPECT_EQ(storedCounter(db, table.c_str()), 1) << "allocation " << n;
    }
    execSql(db, "ROLLBACK");
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
