// CREATE TABLE under the names of the engine's system tables' backing tables must give exactly
// the shape those system tables read.
#include "rules_fixture.h"

namespace {

// Tail that follows the specific complaint in the refusal messages; definitionCases appends the
// one belonging to the table.
constexpr const char* kIgnoreFormat =
    "; expected: CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern))";
constexpr const char* kDocsFormat =
    "; expected: CREATE TABLE vask_docs(doc_name TEXT NOT NULL, doc_text TEXT NOT NULL, PRIMARY KEY(doc_name))";
constexpr const char* kTestsFormat = "; expected Vask's six-column vask_tests schema";

constexpr const char* kTestsColumns =
    "test_name TEXT NOT NULL,test_group TEXT,test_query TEXT NOT NULL,assertion_type TEXT NOT NULL,"
    "assertion_comparator TEXT NOT NULL,assertion_value TEXT,";
// The constraint names and the order of the IN list are both part of the required shape: unnamed
// checks and a reordered list are each refused below.
constexpr const char* kTypeCheck =
    "CONSTRAINT assertion_type_check CHECK(assertion_type IN ('expected_rows','expected_columns','expected_single_value'))";
constexpr const char* kComparatorCheck =
    "CONSTRAINT assertion_comparator_check CHECK(assertion_comparator IN ('==','!=','<','>','<=','>='))";

// Joins the parts without adding separators: columns and key bring their own trailing comma, and
// checks must not end in one, or the statement would be a syntax error instead of a test of the
// shape.
std::string testsTable(const std::string& columns, const std::string& key, const std::string& checks) {
  return "CREATE TABLE vask_tests(" + columns + key + checks + ")";
}

struct Case {
  const char* label;
  std::string sql;
  std::string error;  // empty: the table is created
};

// A refused case pins one complaint, and where its definition breaks several rules it also pins
// which is reported first. VASK_DOCS(a, b) has wrong names, no NOT NULL and no key, yet the first
// column's name is reported; the three-column vask_docs also lacks NOT NULL and a key, yet the
// column count is. Reordering the checks in the engine therefore changes these expectations.
std::vector<Case> definitionCases() {
  const std::string key = "PRIMARY KEY(test_name),";
  // Type check first, then comparator check, with a comma between them and none at the end, as
  // testsTable needs.
  const std::string checks = std::string(kTypeCheck) + "," + kComparatorCheck;
  // The vask_ignore flag may be TINYINT, BOOLEAN or INT and its pattern may have no type, but a
  // TEXT flag is refused. The vask_tests columns are gone through one by one: test_name INTEGER
  // followed by a misnamed x is reported as a type error, so the first column's type is tested
  // before the second one's name. Table names match regardless of case, and the message uses the
  // lower-case form.
  return {
      {"ignore as the system table creates it",
       "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern))", ""},
      {"ignore with a BOOLEAN flag",
       "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored BOOLEAN NOT NULL, PRIMARY KEY(pattern))", ""},
      {"ignore pattern without a type",
       "CREATE TABLE vask_ignore(pattern NOT NULL, ignored INT NOT NULL, PRIMARY KEY(pattern))", ""},
      {"ignore flag as text",
       "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TEXT NOT NULL, PRIMARY KEY(pattern))",
       std::string("vask_ignore.ignored must be INTEGER") + kIgnoreFormat},
      {"ignore pattern nullable", "CREATE TABLE vask_ignore(pattern TEXT, ignored INT NOT NULL, PRIMARY KEY(pattern))",
       std::string("vask_ignore.pattern must be NOT NULL") + kIgnoreFormat},
      {"ignore keyed by both",
       "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored INT NOT NULL, PRIMARY KEY(pattern, ignored))",
       std::string("vask_ignore must have PRIMARY KEY(pattern) and no other key columns") + kIgnoreFormat},
      {"ignore columns swapped",
       "CREATE TABLE vask_ignore(ignored INT NOT NULL, pattern TEXT NOT NULL, PRIMARY KEY(pattern))",
       std::string("vask_ignore.pattern must be the first column") + kIgnoreFormat},
      {"docs as the system table creates it",
       "CREATE TABLE vask_docs(doc_name TEXT NOT NULL, doc_text TEXT NOT NULL, PRIMARY KEY(doc_name))", ""},
      {"docs name in capitals", "CREATE TABLE VASK_DOCS(a, b)",
       std::string("vask_docs.doc_name must be the first column") + kDocsFormat},
      {"docs with three columns", "CREATE TABLE vask_docs(doc_name TEXT, doc_text TEXT, extra)",
       std::string("vask_docs must have exactly two columns") + kDocsFormat},
      {"docs second column misnamed", "CREATE TABLE vask_docs(doc_name TEXT NOT NULL, body TEXT NOT NULL)",
       std::string("vask_docs.doc_text must be the second column") + kDocsFormat},
      {"docs text as integer",
       "CREATE TABLE vask_docs(doc_name TEXT NOT NULL, doc_text INTEGER NOT NULL, PRIMARY KEY(doc_name))",
       std::string("vask_docs.doc_text must be TEXT") + kDocsFormat},
      {"docs text nullable", "CREATE TABLE vask_docs(doc_name TEXT NOT NULL, doc_text TEXT, PRIMARY KEY(doc_name))",
       std::string("vask_docs.doc_text must be NOT NULL") + kDocsFormat},
      {"docs without key", "CREATE TABLE vask_docs(doc_name TEXT NOT NULL, doc_text TEXT NOT NULL)",
       std::string("vask_docs must have PRIMARY KEY(doc_name) and no other key columns") + kDocsFormat},
      {"docs from a query", "CREATE TABLE vask_docs AS SELECT 'a' AS doc_name, 'b' AS doc_text",
       std::string("vask_docs must have exactly two columns") + kDocsFormat},
      {"tests as the system table creates it", testsTable(kTestsColumns, key, checks), ""},
      {"tests with five columns", "CREATE TABLE vask_tests(a, b, c, d, e)",
       std::string("vask_tests must have exactly six columns") + kTestsFormat},
      {"tests columns out of order",
       testsTable("test_group TEXT,test_name TEXT NOT NULL,test_query TEXT NOT NULL,assertion_type TEXT NOT NULL,"
                  "assertion_comparator TEXT NOT NULL,assertion_value TEXT,",
                  key, checks),
       std::string("vask_tests columns have the wrong name or order") + kTestsFormat},
      {"tests column typed before a later misnamed one",
       "CREATE TABLE vask_tests(test_name INTEGER, x, y, z, u, v)",
       std::string("vask_tests columns must be TEXT") + kTestsFormat},
      {"tests group not nullable",
       testsTable("test_name TEXT NOT NULL,test_group TEXT NOT NULL,test_query TEXT NOT NULL,assertion_type TEXT "
                  "NOT NULL,assertion_comparator TEXT NOT NULL,assertion_value TEXT,",
                  key, checks),
       std::string("vask_tests.test_group must be nullable") + kTestsFormat},
      {"tests keyed by two columns", testsTable(kTestsColumns, "PRIMARY KEY(test_name, test_query),", checks),
       std::string("vask_tests must have PRIMARY KEY(test_name)") + kTestsFormat},
      {"tests with one check", testsTable(kTestsColumns, key, kTypeCheck),
       std::string("vask_tests must have the assertion checks") + kTestsFormat},
      {"tests checks unnamed",
       testsTable(kTestsColumns, key,
                  "CHECK(assertion_type IN ('expected_rows','expected_columns','expected_single_value')),"
                  "CHECK(assertion_comparator IN ('==','!=','<','>','<=','>='))"),
       std::string("vask_tests assertion checks have the wrong names") + kTestsFormat},
      {"tests check list in another order",
       testsTable(kTestsColumns, key,
                  "CONSTRAINT assertion_type_check CHECK(assertion_type IN "
                  "('expected_columns','expected_rows','expected_single_value'))," +
                      std::string(kComparatorCheck)),
       std::string("vask_tests assertion checks have the wrong expressions") + kTestsFormat},
      {"tests check over a subquery",
       testsTable(kTestsColumns, key,
                  "CONSTRAINT assertion_type_check CHECK(assertion_type IN (SELECT 'expected_rows'))," +
                      std::string(kComparatorCheck)),
       std::string("vask_tests assertion checks have the wrong expressions") + kTestsFormat},
      {"other names are not looked at", "CREATE TABLE vask_other(x)", ""},
  };
}

class SystemTableDefinition : public RulesFixture {};

TEST_F(SystemTableDefinition, MainDatabase) {
  int n = 0;
  for (const Case& c : definitionCases()) {
    SCOPED_TRACE(c.label);
    // Each case gets its own file, d0.db, d1.db and so on. Several cases create the same table
    // name, so in a shared database an accepted one would make the next fail for another reason,
    // and the empty schema expected below would not hold.
    TestDb* db = openVersioned("d" + std::to_string(n++) + ".db");
    if (c.error.empty()) {
      EXPECT_EQ(db->exec(c.sql), SQLITE_OK) << db->error();
    } else {
      EXPECT_SQL_ERROR(db, c.sql, c.error);
      // A refused statement must leave nothing behind, so the schema of the fresh file is still
      // empty.
      EXPECT_EQ(db->value("SELECT count(*) FROM sqlite_schema"), "0");
    }
  }
}

TEST_F(SystemTableDefinition, AttachedOrdinaryDatabaseIsCheckedAndTempIsNot) {
  TestDb* db = openVersioned();
  ASSERT_SQL_OK(db, "ATTACH '" + stockName("aux.db") + "' AS aux");
  // The attached file is an ordinary one, yet the same rule and message apply; the single column x
  // breaks the count first.
  EXPECT_SQL_ERROR(db, "CREATE TABLE aux.vask_docs(x)", std::string("vask_docs must have exactly two columns") + kDocsFormat);
  // The same one-column shape is accepted in temp, so the rule depends on the target database as
  // well as on the name.
  EXPECT_EQ(db->exec("CREATE TEMP TABLE vask_docs(x)"), SQLITE_OK) << db->error();
}

TEST_F(SystemTableDefinition, StoredBadDefinitionStillLoads) {
  {
    TestDb* writer = openStock("old.db");
    // SQLite refuses the UPDATE of sqlite_schema below without this setting.
    ASSERT_SQL_OK(writer, "PRAGMA writable_schema=ON");
    // The shape check stands in the way of creating vask_docs(x) directly, so a table with a free
    // name is created and its schema row rewritten. It has the same single column x, so the stored
    // table fits the new text.
    ASSERT_SQL_OK(writer, "CREATE TABLE placeholder(x)");
    ASSERT_SQL_OK(writer,
                  "UPDATE sqlite_schema SET name='vask_docs', tbl_name='vask_docs', sql='CREATE TABLE vask_docs(x)'"
                  " WHERE name='placeholder'");
  }
  // The open connection still holds the placeholder schema in memory; closing it makes the next
  // open read the changed text from the file. The block above ends the scope of writer before its
  // connection goes.
  closeAll();
  TestDb* db = openStock("old.db");
  // Reading the schema parses the stored text, so a query that works shows the shape is not
  // enforced at load time, though CREATE TABLE refuses it.
  EXPECT_EQ(db->rows("SELECT name FROM sqlite_schema"), (std::vector<std::string>{"vask_docs"}));
  // The docs system table answers the name, and DROP TABLE reaches the stored table.
  EXPECT_EQ(db->exec("DROP TABLE vask_docs"), SQLITE_OK) << db->error();
  // An empty schema shows that the DROP removed the stored row, not just that it returned
  // SQLITE_OK.
  EXPECT_EQ(db->rows("SELECT name FROM sqlite_schema"), (std::vector<std::string>{}));
}

}  // namespace
