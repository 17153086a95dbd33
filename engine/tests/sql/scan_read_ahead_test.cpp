// A full scan reads the leaves after the one it stands on together, ahead of its steps. Every leaf
// read that way is still checked against its hash: a leaf damaged on disk fails the scan with
// SQLITE_CORRUPT, never as rows, while the leaves around it still read. An index build's scan has
// the hashes of the leaves it reads ahead computed on another thread; the same holds there.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sql_fixture.h"

namespace {

using ScanReadAhead = SqlFixture;

constexpr int kRows = 6000;
const std::string kNeedle = "the row on the damaged leaf";

std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(ScanReadAhead, ScansReadEveryRowAndReportADamagedLeafAsCorrupt) {
  struct Case {
    const char* name;
    bool damaged;
  };
  for (const Case& c : {Case{"intact", false}, Case{"damaged", true}}) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".db";
    sqlite3* db = openVersioned(name);
    // A checkpoint at the commit: the next open reads the index lazily and no replay reads the leaves.
    setenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD", "1", 1);
    const int rc = execSql(db,
                           "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                           "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 6000) "
                           "INSERT INTO t SELECT i, CASE WHEN i = 3500 THEN '" + kNeedle +
                               "' ELSE printf('row %06d %0100d', i, i) END FROM k");
    unsetenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD");
    ASSERT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
    close(db);

    if (c.damaged) {
      std::vector<char> file = readBytes(path(name));
      const auto at = std::search(file.begin(), file.end(), kNeedle.begin(), kNeedle.end());
      ASSERT_NE(at, file.end());
      *at ^= 0x20;  // one byte of the leaf's body
      writeBytes(path(name), file);
    }

    db = openVersioned(name);
    EXPECT_EQ(integerOf(db, "SELECT v IS NOT NULL FROM t WHERE id = 1"), 1) << sqlite3_errmsg(db);
    sqlite3_stmt* scan = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, v FROM t", -1, &scan, nullptr), SQLITE_OK);
    int rows = 0;
    bool needleSeen = false;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(scan)) == SQLITE_ROW) {
      ++rows;
      needleSeen = needleSeen || reinterpret_cast<const char*>(sqlite3_column_text(scan, 1)) == kNeedle;
    }
    sqlite3_finalize(scan);
    if (c.damaged) {
      EXPECT_EQ(stepped, SQLITE_CORRUPT);
      EXPECT_LT(rows, 3500) << "the scan stops at the damaged leaf";
      EXPECT_EQ(integerOf(db, "SELECT id FROM t WHERE id = 6000"), 6000) << "a leaf after it still reads";
    } else {
      EXPECT_EQ(stepped, SQLITE_DONE);
      EXPECT_EQ(rows, kRows);
      EXPECT_TRUE(needleSeen);
    }
  }
}

// Builds an index over a table with one leaf damaged, wherever the leaf lies: among the first leaves
// of a level-1 node, which the scan checks itself, or among those checked on the other thread while
// the scan works. The build must fail with SQLITE_CORRUPT and leave no index, and the damaged leaf
// must not be left in the node cache, where a later scan would take its rows unchecked; on the
// intact file the build succeeds. VASKMERE_STRESS_ROUNDS sets the number of damaged rows tried.
TEST_F(ScanReadAhead, IndexBuildsFailOnADamagedLeafWhereverItLies) {
  constexpr int kTableRows = 12000;
  auto rowText = [](int id) {
    char text[16];
    std::snprintf(text, sizeof text, "row %06d ", id);
    return std::string(text);
  };
  sqlite3* db = openVersioned("intact.db");
  setenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD", "1", 1);
  const int rc = execSql(db,
                         "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER);"
                         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                             std::to_string(kTableRows) +
                             ") INSERT INTO t SELECT i, printf('row %06d %0100d', i, i), (i * 7919) % 1000 FROM k");
  unsetenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD");
  ASSERT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
  close(db);
  const std::vector<char> intact = readBytes(path("intact.db"));

  db = openVersioned("intact.db");
  EXEC_OK(db, "CREATE INDEX i ON t(n, v)");
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM t INDEXED BY i WHERE n >= 0"), kTableRows);
  close(db);

  const char* text = std::getenv("VASKMERE_STRESS_ROUNDS");
  const int rounds = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 8;
  std::mt19937 random(20261215);
  for (int round = 0; round < rounds; ++round) {
    // Row 50 lies among the table's first leaves, which the scan reads and checks itself.
    const int damagedRow = round == 0 ? 50 : 1 + static_cast<int>(random() % kTableRows);
    SCOPED_TRACE("row " + std::to_string(damagedRow));
    const std::string name = "damaged" + std::to_string(round) + ".db";
    std::vector<char> file = intact;
    const std::string needle = rowText(damagedRow);
    const auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
    ASSERT_NE(at, file.end());
    at[needle.size()] ^= 0x01;  // a digit of the row's text: the leaf's body, not its length
    writeBytes(path(name), file);

    db = openVersioned(name);
    EXPECT_EQ(execSql(db, "CREATE INDEX i ON t(n, v)") & 0xff, SQLITE_CORRUPT);
    EXPECT_EQ(integerOf(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'i'"), 0);
    const int other = damagedRow > kTableRows / 2 ? 1 : kTableRows;
    EXPECT_EQ(integerOf(db, "SELECT id FROM t WHERE id = " + std::to_string(other)), other)
        << "the leaves away from the damage still read";
    EXPECT_EQ(execSql(db, "SELECT count(*), sum(length(v)) FROM t") & 0xff, SQLITE_CORRUPT)
        << "the damaged leaf was not cached";
    close(db);
  }
}

}  // namespace
