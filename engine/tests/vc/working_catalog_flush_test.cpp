// Flushing the working catalog again after edits: a connection that reuses what it flushed before
// must store exactly the catalog the canonical writer builds from scratch, whatever changed since.
#include <gtest/gtest.h>

#include <string>

#include "btree/catalog_serializer.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "vc_fixture.h"

namespace {

class WorkingCatalogFlush : public VersionedFiles {
 protected:
  // The working catalog as every status, staging and commit call flushes it.
  static std::string flushed(sqlite3* db) {
    ProllyHash hash{};
    EXPECT_EQ(vaskmereFlushCatalogToHash(db, &hash), SQLITE_OK);
    return hexOf(hash);
  }

  // The canonical writer run from scratch over the same tables: schema hashes refreshed from the
  // schema table, every entry serialized anew.
  static std::string fromScratch(sqlite3* db) {
    ProllyBtree* p = mainBtreeOf(db);
    EXPECT_EQ(vaskmereUpdateSchemaHashesForBtree(p), SQLITE_OK);
    uint8_t* blob = nullptr;
    int32_t length = 0;
    EXPECT_EQ(vaskmereSerializeCatalogEntries(db, p->catalog.entries, p->catalog.count, &blob, &length), SQLITE_OK);
    ProllyHash hash{};
    EXPECT_EQ(chunkStorePut(&p->pStore->chunkStore, blob, length, &hash), SQLITE_OK);
    sqlite3_free(blob);
    return hexOf(hash);
  }
};

// Each step is flushed twice in a row before the next: data steps find the previous flush still
// usable, every other kind of edit must be noticed.
TEST_F(WorkingCatalogFlush, EqualsTheCanonicalWriterAfterEveryKindOfEdit) {
  const char* steps[] = {
      "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES(1, 'a')",
      "UPDATE notes SET body = 'b' WHERE id = 1",
      "PRAGMA user_version = 7",
      "SELECT vask_commit('-A', '-m', 'first')",
      "INSERT INTO notes VALUES(2, 'c')",
      // Created out of the sorted order, so the written numbers differ from the live ones until the
      // transaction commits; data edits in between must land on the right entries.
      "BEGIN; CREATE TABLE zeta(k TEXT PRIMARY KEY, v) WITHOUT ROWID; CREATE TABLE alpha(x)",
      "INSERT INTO zeta VALUES('k', 1); INSERT INTO alpha VALUES(5)",
      "INSERT INTO alpha VALUES(6)",
      "COMMIT",
      "CREATE INDEX notes_by_body ON notes(body)",
      "UPDATE notes SET body = 'd' WHERE id = 2",
      "ALTER TABLE notes RENAME TO pages",
      "INSERT INTO pages VALUES(3, 'e')",
      "DROP INDEX notes_by_body",
      "DROP TABLE zeta",
      "CREATE VIEW recent AS SELECT * FROM pages",
      "BEGIN; INSERT INTO pages VALUES(4, 'f')",
      "SAVEPOINT s; CREATE TABLE scratch(x); INSERT INTO scratch VALUES(1)",
      "INSERT INTO alpha VALUES(7)",
      "ROLLBACK TO s",
      "UPDATE alpha SET x = 8 WHERE x = 5",
      "SAVEPOINT t; DELETE FROM pages WHERE id = 4",
      "ROLLBACK TO t; RELEASE t; RELEASE s",
      "ROLLBACK",
      "UPDATE pages SET body = 'g'",
      "ALTER TABLE pages ADD COLUMN tag TEXT DEFAULT 'none'",
      "UPDATE pages SET tag = 'x'",
      "ALTER TABLE pages RENAME COLUMN tag TO label",
      "CREATE TRIGGER stamp AFTER INSERT ON pages BEGIN UPDATE alpha SET x = x + 1; END",
      "INSERT INTO pages VALUES(5, 'h', 'y')",
      "DROP TRIGGER stamp",
      "DROP VIEW recent",
      "PRAGMA application_id = 1234",
      "CREATE TABLE kv(k TEXT PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO kv VALUES('a', 1)",
      "BEGIN; SAVEPOINT d; DROP TABLE kv",
      "INSERT INTO alpha VALUES(9)",
      "ROLLBACK TO d",
      "UPDATE kv SET v = 2; RELEASE d; COMMIT",
  };
  sqlite3* db = open();
  for (const char* step : steps) {
    exec(db, step);
    const std::string first = flushed(db);
    EXPECT_EQ(flushed(db), first) << step;
    EXPECT_EQ(first, fromScratch(db)) << step;
  }
}

// Another connection changes the schema and the data between this connection's flushes: once this
// connection has looked at the file again, its flush is the canonical writer's.
TEST_F(WorkingCatalogFlush, EqualsTheCanonicalWriterAfterAnotherConnectionsEdits) {
  const char* steps[] = {
      "INSERT INTO notes VALUES(2, 'b')",
      "ALTER TABLE notes ADD COLUMN tag",
      "ALTER TABLE notes RENAME COLUMN tag TO label",
      "CREATE TRIGGER keep BEFORE DELETE ON notes BEGIN SELECT 1; END",
      "PRAGMA user_version = 3",
      "CREATE TABLE other(x); INSERT INTO other VALUES(1)",
      "DROP TABLE other",
      "SELECT vask_commit('-A', '-m', 'theirs')",
  };
  sqlite3* db = open();
  sqlite3* theirs = open();
  exec(db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES(1, 'a')");
  for (const char* step : steps) {
    flushed(db);
    exec(theirs, step);
    exec(db, "SELECT count(*) FROM notes");
    EXPECT_EQ(flushed(db), fromScratch(db)) << step;
    exec(db, "UPDATE notes SET body = body || '.'");
    EXPECT_EQ(flushed(db), fromScratch(db)) << step;
  }
}

}  // namespace
