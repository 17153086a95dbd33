// Whole-store copies of versioned databases through SQLite's interfaces: online backup to a file or
// into memory, the refusals, and images made by sqlite3_serialize and opened by sqlite3_deserialize.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chunkstore/refs/refs_operations.h"
#include "gc/store_image.h"
#include "gc_fixture.h"
#include "sql_fixture.h"

namespace {

// Tests on this fixture start from a file with ids 1 to 200, whose sum is 200 * 201 / 2 = 20100,
// so rows() gives 200:20100 until something changes.
class StoreCopies : public VersionedSql {
 protected:
  void SetUp() override {
    VersionedSql::SetUp();
    createLibrary(path, 200);
  }

  static std::string rows(Connection& db) { return db.text("SELECT count(*) || ':' || sum(id) FROM t"); }

  // Runs a whole backup; the step's and finish's results.
  static std::pair<int, int> backup(sqlite3* dest, sqlite3* source) {
    // A refused init returns null and leaves its error code on the destination; the -1 beside it
    // shows that finish was not reached.
    sqlite3_backup* b = sqlite3_backup_init(dest, "main", source, "main");
    if (b == nullptr) return {sqlite3_errcode(dest), -1};
    // The step's result is kept in a variable first, because finish frees the backup object. A
    // page count of -1 copies whatever remains.
    const int stepped = sqlite3_backup_step(b, -1);
    return {stepped, sqlite3_backup_finish(b)};
  }
};

TEST_F(StoreCopies, BackupToANewFileIsOneStepAndOpensWithTheSameBranches) {
  const std::string copy = dir.file("snapshot.vaskmere");
  Connection source(path);
  ASSERT_EQ(source.exec("INSERT INTO t VALUES (1000, 'late')"), "");
  Connection dest(copy);
  sqlite3_backup* b = sqlite3_backup_init(dest.get(), "main", source.get(), "main");
  ASSERT_NE(b, nullptr) << sqlite3_errmsg(dest.get());
  // The whole store counts as one page, so a single step of one page goes from 1 remaining to 0.
  EXPECT_EQ(sqlite3_backup_remaining(b), 1);
  EXPECT_EQ(sqlite3_backup_step(b, 1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_remaining(b), 0);
  EXPECT_EQ(sqlite3_backup_pagecount(b), 1);
  EXPECT_EQ(sqlite3_backup_step(b, 1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(b), SQLITE_OK);
  // No file with -backup- in its name may remain beside the copy once the backup has finished.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(copy).parent_path())) {
    EXPECT_EQ(entry.path().string().find("-backup-"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(rows(dest), "201:21100");
  dest.close();
  Connection reopened(copy);
  EXPECT_EQ(rows(reopened), "201:21100");
  EXPECT_EQ(reopened.text("SELECT vaskmere_engine()"), "prolly");
}

TEST_F(StoreCopies, BackupIntoAMemoryDatabase) {
  Connection source(path);
  Connection dest(":memory:");
  ASSERT_NE(dest.store(), nullptr);
  ASSERT_EQ(backup(dest.get(), source.get()), std::make_pair(SQLITE_DONE, SQLITE_OK)) << sqlite3_errmsg(dest.get());
  EXPECT_EQ(rows(dest), "200:20100");
  // The extra row goes to the copy alone: its sum becomes 20100 + 500 = 20600 while the source
  // keeps 20100.
  ASSERT_EQ(dest.exec("INSERT INTO t VALUES (500, 'memory only')"), "");
  EXPECT_EQ(rows(dest), "201:20600");
  EXPECT_EQ(rows(source), "200:20100");
}

TEST_F(StoreCopies, BackupOfAMemoryDatabaseWritesAStoreFile) {
  Connection source(":memory:");
  ASSERT_NE(source.store(), nullptr);
  ASSERT_EQ(source.exec("CREATE TABLE m(a); INSERT INTO m VALUES (1), (2), (3)"), "");
  const std::string copy = dir.file("from-memory.vaskmere");
  Connection dest(copy);
  ASSERT_EQ(backup(dest.get(), source.get()), std::make_pair(SQLITE_DONE, SQLITE_OK)) << sqlite3_errmsg(dest.get());
  EXPECT_EQ(dest.text("SELECT sum(a) FROM m"), "6");
  dest.close();
  Connection reopened(copy);
  EXPECT_EQ(reopened.text("SELECT sum(a) FROM m"), "6");
}

TEST_F(StoreCopies, BackupWaitsForTheSourcesWriteTransaction) {
  Connection source(path);
  Connection dest(dir.file("later.vaskmere"));
  ASSERT_EQ(source.exec("BEGIN; INSERT INTO t VALUES (900, 'x')"), "");
  sqlite3_backup* b = sqlite3_backup_init(dest.get(), "main", source.get(), "main");
  ASSERT_NE(b, nullptr);
  // SQLITE_BUSY does not end the backup: the same object is stepped again after the commit and
  // completes. Since the copy is taken by that later step, it includes id 900, giving 20100 + 900
  // = 21000.
  EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_BUSY);
  ASSERT_EQ(source.exec("COMMIT"), "");
  EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(b), SQLITE_OK);
  EXPECT_EQ(rows(dest), "201:21000");
}

TEST_F(StoreCopies, BackupRefusals) {
  const std::string stock = dir.file("stock.db");
  createStockFile(stock);
  Connection versioned(path);
  // A second handle on the same file gets past the check for distinct connections and reaches the
  // check for the same database.
  Connection sameFile(path);
  Connection stockDb("file:" + stock + "?vaskmere_engine=sqlite");
  const std::string legacy = "cannot backup between a legacy SQLite database and a vaskmere database";
  struct Case {
    const char* name;
    sqlite3* dest;
    const char* destName;
    sqlite3* source;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"stock into versioned", versioned.get(), "main", stockDb.get(), legacy},
      {"versioned into stock", stockDb.get(), "main", versioned.get(), legacy},
      {"same file through two connections", sameFile.get(), "main", versioned.get(),
       "source and destination are the same database"},
      {"same connection", versioned.get(), "main", versioned.get(), "source and destination must be distinct"},
      {"unknown name", sameFile.get(), "nowhere", versioned.get(), "unknown database nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sqlite3_backup_init(c.dest, c.destName, c.source, "main"), nullptr);
    EXPECT_EQ(sqlite3_errmsg(c.dest), c.message);
  }
  EXPECT_EQ(rows(versioned), "200:20100");
  EXPECT_EQ(stockDb.text("SELECT count(*) FROM s"), "1");
}

// A store on a file serializes from a copy of the file, one in memory chunk by chunk; both images
// carry the connection's uncommitted work and open in another connection.
TEST_F(StoreCopies, SerializedImageCarriesUncommittedWork) {
  for (const std::string& source : {path, std::string(":memory:")}) {
    SCOPED_TRACE(source);
    Connection db(source);
    // The file already holds the 200 rows from SetUp; the memory database needs the same ones for
    // the sums below to fit both.
    if (source == ":memory:") {
      ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                        "INSERT INTO t SELECT i, printf('row %05d', i) FROM n"),
                "");
    }
    // One row added and ten removed leave 200 + 1 - 10 = 191 rows, and the sum is 20100 + 777 - 55
    // = 20822.
    ASSERT_EQ(db.exec("BEGIN; INSERT INTO t VALUES (777, 'uncommitted'); DELETE FROM t WHERE id <= 10"), "");
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(db.get(), "main", &size, 0);
    ASSERT_NE(image, nullptr);
    ASSERT_GT(size, 0);
    sqlite3_int64 sizeOnly = 0;
    // SQLITE_SERIALIZE_NOCOPY asks for a pointer to an existing image instead of a new one. There
    // is none to give here, so the result is null while the size is still filled in.
    EXPECT_EQ(sqlite3_serialize(db.get(), "main", &sizeOnly, SQLITE_SERIALIZE_NOCOPY), nullptr);
    EXPECT_GT(sizeOnly, 0);
    // The rollback comes after the image is made, so the uncommitted row found later can only come
    // from the image.
    ASSERT_EQ(db.exec("ROLLBACK"), "");

    Connection other(dir.file("other.vaskmere"));
    // SQLITE_DESERIALIZE_FREEONCLOSE hands the buffer to SQLite, so the test must not free it.
    // SQLITE_DESERIALIZE_RESIZEABLE lets the database outgrow that buffer, which the insert below
    // relies on.
    ASSERT_EQ(sqlite3_deserialize(other.get(), "main", image, size, size,
                                  SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE),
              SQLITE_OK);
    EXPECT_EQ(rows(other), "191:20822");
    EXPECT_EQ(other.text("SELECT v FROM t WHERE id = 777"), "uncommitted");
    ASSERT_EQ(other.exec("INSERT INTO t VALUES (778, 'grows')"), "");
    EXPECT_EQ(rows(other), "192:21600");
    EXPECT_EQ(other.text("SELECT vask_gc()"), "0 chunks removed, 0 chunks kept (in-memory)");
    EXPECT_EQ(rows(db), "200:20100");
  }
  EXPECT_FALSE(fileExists(dir.file("x")));
}

// SQLite looks up URI parameters on an image's name by walking back to the four zero bytes that
// precede every name it hands a VFS, and journal names by walking forward past the parameters.
TEST(StoreImageName, ReadsAsTheNamesSQLiteHandsAFileSystem) {
  const char* name = vaskmereStoreImageName();
  // The name must point into a longer buffer, since these four bytes are read from in front of it.
  EXPECT_EQ(std::memcmp(name - 4, "\0\0\0\0", 4), 0);
  EXPECT_STREQ(sqlite3_filename_database(name), "x");
  EXPECT_EQ(sqlite3_uri_parameter(name, "vaskmere_engine"), nullptr);
  EXPECT_EQ(sqlite3_uri_key(name, 0), nullptr);
  EXPECT_STREQ(sqlite3_filename_journal(name), "x-journal");
  EXPECT_STREQ(sqlite3_filename_wal(name), "x-wal");
}

TEST_F(StoreCopies, DeserializeRefusals) {
  const std::string stock = dir.file("stock.db");
  createStockFile(stock);
  sqlite3_int64 stockSize = 0;
  unsigned char* stockImage = nullptr;
  {
    // The connection closes at the end of this block; the image is a separate allocation and
    // outlives it.
    Connection stockDb("file:" + stock + "?vaskmere_engine=sqlite");
    stockImage = sqlite3_serialize(stockDb.get(), "main", &stockSize, 0);
  }
  ASSERT_NE(stockImage, nullptr);
  Connection db(path);
  // A stock SQLite image is no versioned store. With SQLITE_DESERIALIZE_FREEONCLOSE the buffer is
  // released on failure too, so no sqlite3_free follows these calls.
  EXPECT_EQ(sqlite3_deserialize(db.get(), "main", stockImage, stockSize, stockSize, SQLITE_DESERIALIZE_FREEONCLOSE),
            SQLITE_NOTADB);
  EXPECT_EQ(rows(db), "200:20100");

  auto* small = static_cast<unsigned char*>(sqlite3_malloc(16));
  // The database size comes before the buffer size: 16 bytes cannot fit in a buffer of 8.
  EXPECT_EQ(sqlite3_deserialize(db.get(), "main", small, 16, 8, SQLITE_DESERIALIZE_FREEONCLOSE), SQLITE_MISUSE);
  EXPECT_EQ(sqlite3_deserialize(db.get(), "main", nullptr, 4, 4, 0), SQLITE_MISUSE);

  // The SELECT gives the transaction an open read, and replacing the database under it is answered
  // with SQLITE_BUSY.
  ASSERT_EQ(db.exec("BEGIN; SELECT count(*) FROM t"), "");
  auto* busy = static_cast<unsigned char*>(sqlite3_malloc(16));
  EXPECT_EQ(sqlite3_deserialize(db.get(), "main", busy, 0, 16, SQLITE_DESERIALIZE_FREEONCLOSE), SQLITE_BUSY);
  ASSERT_EQ(db.exec("COMMIT"), "");
  EXPECT_EQ(rows(db), "200:20100");
}

}  // namespace
