// Merges the catalog merge refuses, with their messages, and what a refusal leaves: nothing in the
// session.
#include <string>

#include "btree/session.h"
#include "catalog_merge_fixture.h"

namespace {

// Feeds the merge pairs of changes that it must turn down, and close neighbours that must go
// through, and checks the return code, the exact message and the session. The cases start from one
// ancestor, table t with key id and two rows. A refusal returns SQLITE_ERROR, and in the table of
// cases the session's conflicts hash must then be empty. Whatever the outcome, the transaction
// that merge() left open is rolled back.
constexpr const char* kRefusalBase =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, b TEXT);"
    "INSERT INTO t VALUES (1, 'a', 'b1'), (2, 'b', 'b2');";
// SQLite cannot alter a primary key in place, so the rows are copied into t2, which then takes
// over the name t. The key goes from (id) to (id, v) while the table name and the rows stay the
// same.
constexpr const char* kNewKey =
    "CREATE TABLE t2(id INTEGER, v TEXT, b TEXT, PRIMARY KEY(id, v)); INSERT INTO t2 SELECT * FROM t;"
    "DROP TABLE t; ALTER TABLE t2 RENAME TO t;";

struct RefusalCase {
  const char* name;
  const char* ours;
  const char* theirs;
  const char* message;  // "" for a merge that goes on
};

class CatalogMergeRefusals : public CatalogMerge {};

TEST_F(CatalogMergeRefusals, MessagesAndNothingRecorded) {
  const RefusalCase cases[] = {
      {"ours changes the key, theirs the rows", kNewKey, "UPDATE t SET b = 'x' WHERE id = 1;",
       "cannot merge because table 't' has different primary keys"},
      {"both change the key alike", kNewKey, kNewKey,
       "cannot merge because table 't' has different primary keys in its common ancestor"},
      {"ours changes the key, theirs leaves the table", kNewKey, "CREATE TABLE other(x);", ""},
      {"integer and INTEGER are one key", "CREATE TABLE t2(id integer PRIMARY KEY, v TEXT, b TEXT);"
       "INSERT INTO t2 SELECT * FROM t; DROP TABLE t; ALTER TABLE t2 RENAME TO t;",
       "ALTER TABLE t ADD COLUMN c; UPDATE t SET b = 'x' WHERE id = 1;", ""},
      {"new index over a column the other side renamed", "CREATE INDEX i ON t(b);",
       "ALTER TABLE t RENAME COLUMN b TO c; ALTER TABLE t ADD COLUMN d;",
       "cannot merge: index 'i' covers column 'b' of table 't', which the other branch renamed; drop or recreate the "
       "index, then merge"},
      {"dropped column whose value the other side changed", "UPDATE t SET b = 'x' WHERE id = 1;",
       "ALTER TABLE t DROP COLUMN b;",
       "cannot merge: column 'b' of table 't' was dropped on one branch and its value changed on the other; drop the "
       "column on both branches, or revert the change, then merge"},
      {"two indexes over one key", "CREATE INDEX i1 ON t(v); CREATE INDEX i2 ON t(v, b);",
       "CREATE INDEX i1b ON t(v);", ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    db.reset();
    std::remove(path.c_str());
    db = std::make_unique<SqlDb>(path);
    base(kRefusalBase);
    sides(c.ours, c.theirs);
    const CatalogMergeRun run = merge();
    if (c.message[0] == '\0') {
      EXPECT_EQ(run.rc, SQLITE_OK) << run.message;
      EXPECT_EQ(integrity(), "ok");
    } else {
      EXPECT_EQ(run.rc, SQLITE_ERROR);
      EXPECT_EQ(run.message, c.message);
      ProllyHash conflicts{};
      vaskmereGetSessionConflictsCatalog(db->get(), &conflicts);
      EXPECT_TRUE(prollyHashIsEmpty(&conflicts));
    }
    // Ends the open transaction of a refused merge as well as of a clean one, before the next case
    // closes this handle.
    db->exec("ROLLBACK");
  }
}

// Column names compare without regard to case, so j on (V, B) has the same key as k on (v, b). The
// case above with i1 and i1b over v goes through, but there both indexes are new, while k comes
// from the ancestor.
TEST_F(CatalogMergeRefusals, DuplicateIndexKeyOfAnAncestorIndex) {
  base(std::string(kRefusalBase) + "CREATE INDEX k ON t(v, b);");
  sides("CREATE INDEX j ON t(V, B);", "UPDATE t SET v = 'z' WHERE id = 2;");
  const CatalogMergeRun run = merge();
  EXPECT_EQ(run.rc, SQLITE_ERROR);
  EXPECT_EQ(run.message,
            "cannot merge: indexes 'j' and 'k' cover the same columns of table 't'; drop one of them, then merge");
  db->exec("ROLLBACK");
}

// The edits are those of the dropped-column case above, but merge(false) runs them as an applied
// commit, so the refusal is worded as "cannot apply".
TEST_F(CatalogMergeRefusals, AppliedCommitDroppingAChangedValue) {
  base(kRefusalBase);
  sides("UPDATE t SET b = 'x' WHERE id = 1;", "ALTER TABLE t DROP COLUMN b;");
  // ours changed b, the applied commit drops it
  const CatalogMergeRun run = merge(false);
  EXPECT_EQ(run.rc, SQLITE_ERROR);
  EXPECT_EQ(run.message, "cannot apply: column 'b' of table 't' would be dropped, discarding a changed value");
  db->exec("ROLLBACK");
}

}  // namespace
