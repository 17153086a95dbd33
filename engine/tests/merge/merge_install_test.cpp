// Installing a merged catalog: the ALTER TABLE statements the schema-merge actions replay, in their
// order and refused when a column text from another side would make more than one statement; the
// rebuild of listed virtual tables; indexes rebuilt over duplicate keys.
#include "merge/merge_install.h"

#include <gtest/gtest.h>

#include "btree/prolly_btree.h"
#include "btree/raw_row_edit.h"
#include "merge_end_to_end.h"

namespace {

// The "%s" format keeps a percent sign in the text from being read as a conversion.
char* owned(const char* text) { return sqlite3_mprintf("%s", text); }

char** ownedList(std::initializer_list<const char*> texts) {
  // The extra element avoids a request for zero bytes, for which sqlite3_malloc64 returns null. It
  // is left uninitialized and is no terminator, so readers must go by the count.
  auto** list = static_cast<char**>(sqlite3_malloc64(sizeof(char*) * (texts.size() + 1)));
  int i = 0;
  for (const char* text : texts) list[i++] = owned(text);
  return list;
}

// One action; every list owned as the catalog merge hands them out.
SchemaMergeAction action(const char* table, std::initializer_list<const char*> added,
                         std::initializer_list<const char*> dropped, std::initializer_list<const char*> renames,
                         const char* newName = nullptr) {
  SchemaMergeAction a{};
  a.tableName = owned(table);
  a.addColumns = ownedList(added);
  a.addColumnCount = static_cast<int32_t>(added.size());
  a.dropColumns = ownedList(dropped);
  a.dropColumnCount = static_cast<int32_t>(dropped.size());
  a.renameColumns = ownedList(renames);
  // Counts names, not pairs: {"b", "DueDate"} is one rename, old name then new, and gives 2.
  a.renameColumnCount = static_cast<int32_t>(renames.size());
  a.newTableName = newName != nullptr ? owned(newName) : nullptr;
  return a;
}

// Copies of what mergeAlterStatements returned, so tests can compare them after the engine's
// arrays are freed.
struct Statements {
  int rc = SQLITE_OK;
  std::vector<std::string> texts;
  std::string message;
};

// The actions in an array of the engine's allocator, which freeSchemaMergeActions frees.
SchemaMergeAction* actionArray(const std::vector<SchemaMergeAction>& actions) {
  auto* list = static_cast<SchemaMergeAction*>(sqlite3_malloc64(sizeof(SchemaMergeAction) * (actions.size() + 1)));
  // Copies the structs but not the strings they point to. Freeing this array therefore frees the
  // strings of the caller's actions too, and the same vector must not be used again.
  for (size_t i = 0; i < actions.size(); i++) list[i] = actions[i];
  return list;
}

Statements statementsOf(const std::vector<SchemaMergeAction>& actions) {
  Statements out;
  char** texts = nullptr;
  int32_t count = 0;
  char* message = nullptr;
  SchemaMergeAction* list = actionArray(actions);
  out.rc = mergeAlterStatements(list, static_cast<int32_t>(actions.size()), &texts, &count, &message);
  // The texts and the message are copied before the frees below.
  for (int32_t i = 0; i < count; i++) out.texts.emplace_back(texts[i]);
  if (message != nullptr) out.message = message;
  sqlite3_free(message);
  vaskmereFreeNameList(texts, count);
  freeSchemaMergeActions(list, static_cast<int32_t>(actions.size()));
  return out;
}

// The rename of u comes out first although u is the second action. Within t the order is add,
// rename, drop, whatever order the lists have in the struct.
TEST(MergeAlterStatements, TableRenamesFirstThenAdditionsRenamesAndDropsPerTable) {
  const Statements s = statementsOf({
      action("t", {"c INTEGER"}, {"old"}, {"b", "DueDate"}),
      action("u", {}, {}, {}, "u 2"),
      action("v", {"w TEXT DEFAULT 'x; y'"}, {}, {"p", "select"}),
  });
  ASSERT_EQ(s.rc, SQLITE_OK) << s.message;
  // Added columns appear as their raw text, which is why a semicolon inside the default 'x; y'
  // must survive. Existing names are quoted; a new column name is quoted only where it needs it,
  // so DueDate stays bare while the keyword select does not.
  const std::vector<std::string> expected{
      "ALTER TABLE \"u\" RENAME TO \"u 2\"",
      "ALTER TABLE \"t\" ADD COLUMN c INTEGER",
      "ALTER TABLE \"t\" RENAME COLUMN \"b\" TO DueDate",
      "ALTER TABLE \"t\" DROP COLUMN \"old\"",
      "ALTER TABLE \"v\" ADD COLUMN w TEXT DEFAULT 'x; y'",
      "ALTER TABLE \"v\" RENAME COLUMN \"p\" TO \"select\"",
  };
  EXPECT_EQ(s.texts, expected);
}

TEST(MergeAlterStatements, ColumnTextsThatWouldRunMoreThanOneStatementAreRefused) {
  struct Case {
    const char* definition;
    bool refused;
  };
  // A semicolon matters only outside string literals, quoted names and comments. One at the very
  // end is accepted, but a second one after it is refused. In the third case the newline ends the
  // comment, so the DROP behind it counts as a statement.
  const Case cases[] = {
      {"b INT; DROP TABLE notes", true},
      {"b INT;DELETE FROM notes", true},
      {"b INT; -- x\nDROP TABLE notes", true},
      {"b INT;;", true},
      {"b INT DEFAULT 'a;b'", false},
      {"\"b;c\" INT", false},
      {"b INT /* ; */", false},
      {"b INT -- trailing", false},
      {"b INT;", false},
  };
  for (const Case& c : cases) {
    // The valid x INT goes first, so an empty result shows that one bad definition discards the
    // statements already acceptable before it.
    const Statements s = statementsOf({action("t", {"x INT", c.definition}, {}, {})});
    EXPECT_EQ(s.rc, c.refused ? SQLITE_ERROR : SQLITE_OK) << c.definition;
    if (c.refused) {
      EXPECT_TRUE(s.texts.empty()) << c.definition;
      EXPECT_EQ(s.message, "merge refused: a column added to table 't' is not a single column definition");
    }
  }
}

class MergeInstall : public MergeEndToEnd {
 protected:
  // Installs the working tables with the lists as a conflict-free merge would.
  int install(const std::vector<SchemaMergeAction>& actions, std::initializer_list<const char*> reindex,
              std::initializer_list<const char*> rebuild, std::string* message) {
    sqlite3* c = db->get();
    // EXPECT, because gtest's ASSERT needs a function returning void.
    EXPECT_EQ(vaskmereEnsureWriteTxnAndSavepoints(c), SQLITE_OK);
    ProllyHash merged{};
    SchemaMergeAction* list = actionArray(actions);
    int32_t actionCount = static_cast<int32_t>(actions.size());
    char** reindexNames = ownedList(reindex);
    int32_t reindexCount = static_cast<int32_t>(reindex.size());
    char** rebuildNames = ownedList(rebuild);
    int32_t rebuildCount = static_cast<int32_t>(rebuild.size());
    char* text = nullptr;
    const int rc = mergeRefInstallMergedCatalog(c, &merged, 0, &list, &actionCount, &reindexNames, &reindexCount,
                                                &rebuildNames, &rebuildCount, &text);
    // The caller's message stays as it was when the install reports no text.
    if (text != nullptr) *message = text;
    sqlite3_free(text);
    return rc;
  }
};

// The bad definition is second. The columns remaining id,a,b show that c INT was not added either,
// so the whole list is checked before any statement runs.
TEST_F(MergeInstall, RefusedColumnTextRunsNothing) {
  db->exec("CREATE TABLE notes(id INTEGER PRIMARY KEY); SELECT vask_commit('-Am', 'notes');");
  db->exec("BEGIN");
  std::string message;
  EXPECT_EQ(install({action("t", {"c INT", "d INT; DROP TABLE notes"}, {}, {})}, {}, {}, &message), SQLITE_ERROR);
  EXPECT_EQ(message, "merge refused: a column added to table 't' is not a single column definition");
  EXPECT_EQ(value("SELECT group_concat(name) FROM pragma_table_info('t')"), "id,a,b");
  EXPECT_EQ(value("SELECT count(*) FROM sqlite_master WHERE name = 'notes'"), "1");
}

TEST_F(MergeInstall, ActionsReplayInOrder) {
  // The column to be dropped is committed before BEGIN, so the replay starts from id,a,b,gone.
  db->exec("ALTER TABLE t ADD COLUMN gone TEXT; SELECT vask_commit('-am', 'gone'); BEGIN;");
  std::string message;
  ASSERT_EQ(install({action("t", {"c INTEGER DEFAULT 7"}, {"gone"}, {"b", "DueDate"})}, {}, {}, &message), SQLITE_OK)
      << message;
  // Adding c gives id,a,b,gone,c; the rename keeps b's position and the drop closes the gap.
  EXPECT_EQ(value("SELECT group_concat(name) FROM pragma_table_info('t')"), "id,a,DueDate,c");
  // Both existing rows read the default of the added column.
  EXPECT_EQ(value("SELECT group_concat(c) FROM t"), "7,7");
  EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
}

TEST_F(MergeInstall, ListedVirtualTablesAreRebuiltAndOtherNamesSkipped) {
  db->exec(
      "CREATE VIRTUAL TABLE ft USING fts5(body); INSERT INTO ft VALUES('alpha beta');"
      "SELECT vask_commit('-Am', 'ft'); BEGIN;");
  std::string message;
  // An ordinary table and an unknown name stand before ft, so neither may stop the walk through
  // the list or make it fail.
  EXPECT_EQ(install({}, {}, {"t", "missing", "ft"}, &message), SQLITE_OK) << message;
  EXPECT_EQ(value("SELECT count(*) FROM t"), "2");
  // MATCH is answered from the full-text index, so this fails if the rebuild left the index
  // without the row's terms.
  EXPECT_EQ(value("SELECT body FROM ft WHERE ft MATCH 'beta'"), "alpha beta");
}

TEST_F(MergeInstall, IndexOverDuplicateKeysIsRebuiltAndTheDuplicatesStay) {
  db->exec(
      "CREATE TABLE u(id INTEGER PRIMARY KEY, email TEXT); INSERT INTO u VALUES(1, 'x'), (2, 'x');"
      "SELECT vask_commit('-Am', 'u'); BEGIN;");
  // The unique index arrives over rows that already repeat its key, as a merge can bring them.
  ASSERT_EQ(error("PRAGMA writable_schema = ON"), "");
  // Created without UNIQUE, since SQLite refuses to build a unique index over the two 'x' rows.
  // The schema text is changed afterwards.
  ASSERT_EQ(error("CREATE INDEX u_email ON u(email)"), "");
  ASSERT_EQ(error("UPDATE sqlite_master SET sql = 'CREATE UNIQUE INDEX u_email ON u(email)' WHERE name = 'u_email'"),
            "");
  // RESET also makes the connection reread the schema, so the index is known as unique from here
  // on.
  ASSERT_EQ(error("PRAGMA writable_schema = RESET"), "");
  std::string message;
  EXPECT_EQ(install({}, {"u_email"}, {}, &message), SQLITE_OK) << message;
  EXPECT_EQ(value("SELECT group_concat(id) FROM u"), "1,2");
  // INDEXED BY forces the lookup through u_email. SQLite takes an equality on a unique index to
  // match at most one row, so it counts 1 although rows 1 and 2 both hold 'x'.
  EXPECT_EQ(value("SELECT count(*) FROM u INDEXED BY u_email WHERE email = 'x'"), "1");
  // Tolerating the duplicates was limited to the rebuild: a new row with the same key is still
  // refused.
  EXPECT_EQ(error("INSERT INTO u VALUES(3, 'x')"), "UNIQUE constraint failed: u.email");
  // The uniqueness enforcement is back after the rebuild.
  EXPECT_EQ(error("REINDEX u_email"), "UNIQUE constraint failed: u.email");
}

}  // namespace
