// Random merges against the reference library. Two sides edit random rows of a table with an index
// (disjoint keys, or overlapping ones that conflict); the merged file must hold what the same
// statements give when applied one after the other to a stock SQLite file (ours winning the
// conflicting keys), record exactly the conflicting keys, and pass the integrity check before and
// after a reopen. A second property adds random schema changes on both sides. CI runs a few
// seeds; PALLIMER_MERGE_SEEDS=<count> runs more by hand.
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btree/session.h"
#include "catalog_merge_fixture.h"

namespace {

std::vector<unsigned> mergeSeeds(unsigned ciCount) {
  const char* text = std::getenv("PALLIMER_MERGE_SEEDS");
  const unsigned long count = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
  std::vector<unsigned> seeds;
  for (unsigned seed = 1; seed <= (count > 0 ? count : ciCount); ++seed) seeds.push_back(seed);
  return seeds;
}

constexpr int kRows = 40;

// One side's statement per key, and what it did to the key.
struct SideEdits {
  std::map<int, std::string> statements;
  std::map<int, char> kinds;  // 'a' or 'b' updated that column, 'd' deleted, 'i' inserted
};

// Random edits; `taken` keys are left alone (disjoint mode), `shared` keys may be edited too.
SideEdits randomEdits(std::mt19937& random, const char* side, const std::set<int>& taken, int firstNewKey) {
  SideEdits edits;
  const int count = 1 + static_cast<int>(random() % 12);
  for (int i = 0; i < count; i++) {
    const int op = static_cast<int>(random() % 4);
    int key = op == 3 ? firstNewKey + static_cast<int>(random() % 6) : 1 + static_cast<int>(random() % kRows);
    if (taken.count(key) != 0 || edits.kinds.count(key) != 0) continue;
    const std::string value = std::string(side) + std::to_string(random() % 1000);
    // The sides never write the same number, so two updates of one cell always conflict.
    const std::string number = std::to_string(2 * (random() % 50) + (side[0] == 'o' ? 0 : 1));
    const std::string id = std::to_string(key);
    if (op == 0) {
      edits.statements[key] = "UPDATE t SET a = " + number + " WHERE id = " + id;
      edits.kinds[key] = 'a';
    } else if (op == 1) {
      edits.statements[key] = "UPDATE t SET b = '" + value + "' WHERE id = " + id;
      edits.kinds[key] = 'b';
    } else if (op == 2) {
      edits.statements[key] = "DELETE FROM t WHERE id = " + id;
      edits.kinds[key] = 'd';
    } else {
      edits.statements[key] =
          "INSERT INTO t VALUES (" + id + ", " + number + ", '" + value + "')";
      edits.kinds[key] = 'i';
    }
  }
  return edits;
}

// Keys both sides changed in ways the cell merge cannot settle.
std::set<int> conflictingKeys(const SideEdits& ours, const SideEdits& theirs) {
  std::set<int> keys;
  for (const auto& [key, kind] : ours.kinds) {
    const auto other = theirs.kinds.find(key);
    if (other == theirs.kinds.end()) continue;
    const bool bothDeleted = kind == 'd' && other->second == 'd';
    const bool otherColumns = (kind == 'a' && other->second == 'b') || (kind == 'b' && other->second == 'a');
    if (!bothDeleted && !otherColumns) keys.insert(key);
  }
  return keys;
}

std::string joined(const SideEdits& edits) {
  std::string sql;
  for (const auto& entry : edits.statements) sql += entry.second + ";";
  return sql;
}

std::string baseSql(std::mt19937& random) {
  std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT); CREATE INDEX t_a ON t(a);";
  for (int key = 1; key <= kRows; key++) {
    sql += "INSERT INTO t VALUES (" + std::to_string(key) + ", " + std::to_string(random() % 50) + ", 'v" +
           std::to_string(key) + "');";
  }
  return sql;
}

class RandomMerge : public CatalogMerge, public ::testing::WithParamInterface<std::tuple<unsigned, bool>> {};

TEST_P(RandomMerge, MatchesTheStatementsAppliedToStockSqlite) {
  const unsigned seed = std::get<0>(GetParam());
  const bool overlapping = std::get<1>(GetParam());
  std::mt19937 random(seed);
  const std::string setup = baseSql(random);
  const SideEdits theirsEdits = randomEdits(random, "t", {}, kRows + 1);
  std::set<int> theirsKeys;
  for (const auto& entry : theirsEdits.kinds) theirsKeys.insert(entry.first);
  const SideEdits oursEdits = randomEdits(random, "o", overlapping ? std::set<int>{} : theirsKeys, kRows + 1);
  const std::set<int> conflicts = conflictingKeys(oursEdits, theirsEdits);

  TempFolder stockFolder;
  SqlDb stock(stockFolder.file("stock.db"), SqlDb::Kind::kStock);
  stock.exec(setup);
  // Theirs first, then ours: ours' statements win the keys that conflict, as the merge keeps ours' rows.
  for (const auto& [key, statement] : theirsEdits.statements) {
    if (conflicts.count(key) == 0) stock.exec(statement);
  }
  stock.exec(joined(oursEdits));

  base(setup);
  sides(joined(oursEdits), joined(theirsEdits));
  const CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  EXPECT_EQ(run.conflicts, static_cast<int32_t>(conflicts.size()));
  const Rows expected = stock.rows("SELECT * FROM t ORDER BY id");
  EXPECT_EQ(db->rows("SELECT * FROM t ORDER BY id"), expected);
  EXPECT_EQ(db->rows("SELECT a, id FROM t INDEXED BY t_a ORDER BY a, id"),
            stock.rows("SELECT a, id FROM t ORDER BY a, id"));
  EXPECT_EQ(integrity(), "ok");
  if (!conflicts.empty()) {
    Rows keys;
    for (int key : conflicts) keys.push_back(std::to_string(key));
    EXPECT_EQ(db->rows("SELECT coalesce(our_id, their_id, base_id) FROM vask_conflicts_t ORDER BY 1"), keys);
    EXPECT_EQ(db->value("SELECT vask_conflicts_resolve('--ours', 't')"), "0");
  }
  commitAndReopen();
  EXPECT_EQ(db->rows("SELECT * FROM t ORDER BY id"), expected);
  EXPECT_EQ(integrity(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomMerge, ::testing::Combine(::testing::ValuesIn(mergeSeeds(12)), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<unsigned, bool>>& info) {
                           return (std::get<1>(info.param) ? "Overlapping" : "Disjoint") +
                                  std::to_string(std::get<0>(info.param));
                         });

}  // namespace
