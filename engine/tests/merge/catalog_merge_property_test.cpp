// Property of the catalog merge under schema changes: small random schemas, each side changes them
// at random (columns added, dropped or renamed, tables added or renamed, indexes added) and edits
// rows on keys the other side does not touch. A clean merge keeps both sides' row edits on the
// columns that survive and passes the integrity check, also after a reopen; a refusal records
// nothing in the session. CI runs a few seeds; PALLIMER_MERGE_SEEDS=<count> runs more by hand.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "btree/session.h"
#include "catalog_merge_fixture.h"

namespace {

std::vector<unsigned> propertySeeds(unsigned ciCount) {
  const char* text = std::getenv("PALLIMER_MERGE_SEEDS");
  const unsigned long count = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
  std::vector<unsigned> seeds;
  for (unsigned seed = 1; seed <= (count > 0 ? count : ciCount); ++seed) seeds.push_back(seed);
  return seeds;
}

constexpr int kTables = 3;
constexpr int kRowsPerTable = 12;

// One table as one side sees it.
struct SideTable {
  std::string name;
  std::vector<std::string> columns;  // after id
  std::vector<std::string> indexed;  // columns an index uses, never dropped
};

// A row edit whose result must survive: the row's key, and the column and value it wrote (an empty
// column for an insert, "" value for a delete).
struct RowEdit {
  int table;
  int key;
  std::string column;
  std::string value;
  bool deleted;
};

struct Side {
  std::vector<SideTable> tables;
  std::string sql;
  std::vector<RowEdit> edits;
};

std::string schemaChanges(std::mt19937& random, const char* prefix, Side* side) {
  std::string sql;
  const int count = static_cast<int>(random() % 3);
  for (int i = 0; i < count; i++) {
    const int t = static_cast<int>(random() % kTables);
    SideTable& table = side->tables[t];
    const std::string fresh = std::string(prefix) + std::to_string(i);
    switch (random() % 5) {
      case 0:
        sql += "ALTER TABLE " + table.name + " ADD COLUMN " + fresh + " DEFAULT 'd';";
        table.columns.push_back(fresh);
        break;
      case 1:
        if (table.columns.size() > 1) {
          const size_t c = random() % table.columns.size();
          if (std::find(table.indexed.begin(), table.indexed.end(), table.columns[c]) != table.indexed.end()) break;
          sql += "ALTER TABLE " + table.name + " DROP COLUMN " + table.columns[c] + ";";
          table.columns.erase(table.columns.begin() + static_cast<long>(c));
        }
        break;
      case 2: {
        const size_t c = random() % table.columns.size();
        sql += "ALTER TABLE " + table.name + " RENAME COLUMN " + table.columns[c] + " TO " + fresh + ";";
        std::replace(table.indexed.begin(), table.indexed.end(), table.columns[c], fresh);
        table.columns[c] = fresh;
        break;
      }
      case 3:
        sql += "ALTER TABLE " + table.name + " RENAME TO " + fresh + "_t;";
        table.name = fresh + "_t";
        break;
      default: {
        const std::string& column = table.columns[random() % table.columns.size()];
        sql += "CREATE INDEX " + fresh + "_i ON " + table.name + "(" + column + ");";
        table.indexed.push_back(column);
        break;
      }
    }
  }
  if (random() % 3 == 0) sql += std::string("CREATE TABLE ") + prefix + "_new(id INTEGER PRIMARY KEY, x);";
  return sql;
}

// Row edits on this side's keys: parity 0 or 1.
std::string rowEdits(std::mt19937& random, const char* prefix, int parity, Side* side) {
  std::string sql;
  const int count = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < count; i++) {
    const int t = static_cast<int>(random() % kTables);
    const SideTable& table = side->tables[t];
    const int key = 2 * static_cast<int>(random() % (kRowsPerTable / 2)) + parity + 1;
    bool edited = false;
    for (const RowEdit& earlier : side->edits) edited = edited || (earlier.table == t && earlier.key == key);
    if (edited) continue;  // one edit per row, so each must show
    const std::string value = std::string(prefix) + std::to_string(random() % 1000);
    const int op = static_cast<int>(random() % 3);
    if (op == 0) {
      const std::string& column = table.columns[random() % table.columns.size()];
      sql += "UPDATE " + table.name + " SET " + column + " = '" + value + "' WHERE id = " + std::to_string(key) + ";";
      side->edits.push_back(RowEdit{t, key, column, value, false});
    } else if (op == 1) {
      sql += "DELETE FROM " + table.name + " WHERE id = " + std::to_string(key) + ";";
      side->edits.push_back(RowEdit{t, key, "", "", true});
    } else {
      const int newKey = 100 * (parity + 1) + i;
      sql += "INSERT INTO " + table.name + "(id) VALUES (" + std::to_string(newKey) + ");";
      side->edits.push_back(RowEdit{t, newKey, "", "", false});
    }
  }
  return sql;
}

class SchemaChangeMerge : public CatalogMerge, public ::testing::WithParamInterface<unsigned> {
 protected:
  // The merged name of a table: the side's own name when the merge kept it, else the other side's.
  std::string mergedName(const Side& side, const Side& other, int t) const {
    for (const std::string& name : {side.tables[t].name, other.tables[t].name, std::string("t") + std::to_string(t)}) {
      if (db->value("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'") == "1") {
        return name;
      }
    }
    return "";
  }

  void checkEditsKept(const Side& side, const Side& other) const {
    for (const RowEdit& edit : side.edits) {
      const std::string table = mergedName(side, other, edit.table);
      if (table.empty()) continue;  // the other side dropped or renamed it away
      const std::string row = " FROM \"" + table + "\" WHERE id = " + std::to_string(edit.key);
      if (edit.deleted) {
        EXPECT_EQ(db->value("SELECT count(*)" + row), "0") << table << " " << edit.key;
      } else if (edit.column.empty()) {
        EXPECT_EQ(db->value("SELECT count(*)" + row), "1") << table << " " << edit.key;
      } else if (db->value("SELECT count(*) FROM pragma_table_info('" + table + "') WHERE name = '" + edit.column +
                           "'") == "1") {
        EXPECT_EQ(db->value("SELECT \"" + edit.column + "\"" + row), edit.value) << table << "." << edit.column;
      }
    }
  }
};

TEST_P(SchemaChangeMerge, KeepsRowEditsOrRefusesWithoutRecording) {
  std::mt19937 random(GetParam());
  std::string setup;
  Side ours, theirs;
  for (int t = 0; t < kTables; t++) {
    const std::string name = "t" + std::to_string(t);
    setup += "CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, c0, c1, c2);";
    for (int key = 1; key <= kRowsPerTable; key++) {
      setup += "INSERT INTO " + name + " VALUES (" + std::to_string(key) + ", 'a', 'b', 'c');";
    }
    ours.tables.push_back(SideTable{name, {"c0", "c1", "c2"}, {}});
  }
  theirs.tables = ours.tables;
  ours.sql = schemaChanges(random, "o", &ours);
  theirs.sql = schemaChanges(random, "h", &theirs);
  ours.sql += rowEdits(random, "o", 0, &ours);
  theirs.sql += rowEdits(random, "h", 1, &theirs);
  SCOPED_TRACE("ours: " + ours.sql);
  SCOPED_TRACE("theirs: " + theirs.sql);
  base(setup);
  sides(ours.sql, theirs.sql);
  const CatalogMergeRun run = merge();
  if (run.rc != SQLITE_OK) {
    EXPECT_EQ(run.rc, SQLITE_ERROR);
    EXPECT_FALSE(run.message.empty());
    ProllyHash conflicts{};
    vaskmereGetSessionConflictsCatalog(db->get(), &conflicts);
    EXPECT_TRUE(prollyHashIsEmpty(&conflicts));
    db->exec("ROLLBACK");
    return;
  }
  if (run.conflicts > 0) {
    db->exec("ROLLBACK");
    return;
  }
  EXPECT_EQ(integrity(), "ok");
  checkEditsKept(ours, theirs);
  checkEditsKept(theirs, ours);
  commitAndReopen();
  EXPECT_EQ(integrity(), "ok");
  checkEditsKept(ours, theirs);
  checkEditsKept(theirs, ours);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SchemaChangeMerge, ::testing::ValuesIn(propertySeeds(25)));

}  // namespace
