/*
 * Checks the comparisons the merge uses to decide whether schema texts, rows and parsed tables
 * have changed. They differ in strictness: token comparison ignores case, spacing and comments,
 * row comparison takes SQL text exactly, and the parsed form compares columns and constraint
 * signatures separately. The tests go from single tokens through schema rows to SchemaIr. Strings
 * returned by the code under test are freed here with sqlite3_free, and each SchemaIr is cleared
 * before it is built again.
 */
#include "merge/schema_compare.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merge/schema_ir.h"
#include "schema_rows.h"
#include "sqlite3.h"

namespace {

// The function takes begin and end pointers, with the end one past the last character, so both
// ranges come from the string's size.
bool equivalent(const std::string& a, const std::string& b) {
  return schemaTokensEquivalent(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()) == 1;
}

struct EquivalenceCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(SchemaTokens, EquivalenceIgnoresCaseSpaceAndCommentsButNotLiteralsOrQuotes) {
  // Literals compare byte for byte, so 'x' and 'X' differ, and so do 1 and 01 and even the
  // prefixes x and X of equal blobs. A quoted name never equals a bare one, but two quoted names
  // compare without case. A text that is only a comment has no tokens and equals an empty one.
  const EquivalenceCase cases[] = {
      {"CREATE TABLE t(a INT)", "create  table T (A int) -- note\n", true},
      {"CREATE TABLE t(a INT)", "CREATE /* c */ TABLE t(\n  a INT\n)", true},
      {"a TEXT DEFAULT 'x'", "a TEXT DEFAULT 'X'", false},
      {"a BLOB DEFAULT x'ab'", "a BLOB DEFAULT X'AB'", false},
      {"a INT DEFAULT 1", "a INT DEFAULT 01", false},
      {"\"Name\" TEXT", "Name TEXT", false},
      {"\"Name\" TEXT", "\"name\" text", true},
      {"a INT", "a INT NOT NULL", false},
      {"", "  -- only a comment", true},
      {"a INT ?", "a INT ?", true},
  };
  for (const auto& c : cases) EXPECT_EQ(equivalent(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(SchemaTokens, FindTokenSkipsLiteralsAndComments) {
  const std::string text = "a TEXT DEFAULT 'check' /* CHECK */ check (a <> '')";
  const char* found = schemaFindToken(text.data(), text.data() + text.size(), "CHECK", 5);
  ASSERT_NE(found, nullptr);
  // The literal 'check' at offset 15 and the comment at 23 are passed over, so the match is the
  // keyword at offset 35. The search text includes " (" because a plain search for "check" would
  // stop inside the literal.
  EXPECT_EQ(found - text.data(), static_cast<ptrdiff_t>(text.find("check (")));
  EXPECT_EQ(schemaFindToken(text.data(), text.data() + text.size(), "REFERENCES", 10), nullptr);
  // Begin and end are equal, so the range is empty and nothing is found.
  EXPECT_EQ(schemaFindToken(text.data(), text.data(), "a", 1), nullptr);
  // Case is ignored but the whole word must match, so STORE does not pass for STORED.
  EXPECT_EQ(schemaTokenTextIs("stored", 6), 1);
  EXPECT_EQ(schemaTokenTextIs("STORE", 5), 0);
}

struct TailCase {
  const char* definition;
  const char* tail;  // null: none
};

// The clause may start at GENERATED or at a bare AS, but it needs a closed parenthesis and may be
// followed only by STORED or VIRTUAL. With NOT NULL after it there is no tail, because cutting
// there would lose that constraint.
TEST(SchemaTokens, GeneratedTailStartsAtItsClauseOnlyWhenNothingFollows) {
  const TailCase cases[] = {
      {"x INT GENERATED ALWAYS AS (a+1) STORED", "GENERATED ALWAYS AS (a+1) STORED"},
      {"x INT AS (a+1) VIRTUAL", "AS (a+1) VIRTUAL"},
      {"x INT GENERATED AS ((a+1)*2)", "GENERATED AS ((a+1)*2)"},
      {"x INT AS (a+1) NOT NULL", nullptr},
      {"x INT AS a+1", nullptr},
      {"x INT AS (a+1", nullptr},
      {"x INT DEFAULT 1", nullptr},
  };
  for (const auto& c : cases) {
    const char* tail = schemaGeneratedTailStart(c.definition);
    if (c.tail == nullptr) {
      EXPECT_EQ(tail, nullptr) << c.definition;
    } else {
      ASSERT_NE(tail, nullptr) << c.definition;
      EXPECT_STREQ(tail, c.tail);
    }
  }
}

// In the second case the nested (0) must not end the clause early. The blanks on both sides of the
// removed clause stay, giving two spaces before NOT NULL, while blanks at the end are trimmed. A
// CHECK inside a literal is left alone, and without a closing parenthesis only the keyword goes.
TEST(SchemaTokens, ColumnWithoutChecksDropsEveryClause) {
  const std::pair<const char*, const char*> cases[] = {
      {"a INT CHECK (a > 0)", "a INT"},
      {"a INT CHECK(a > (0)) NOT NULL CHECK (a < 9)  ", "a INT  NOT NULL"},
      {"a TEXT DEFAULT 'CHECK (x)'", "a TEXT DEFAULT 'CHECK (x)'"},
      {"CHECK (a)", ""},
      {"a INT CHECK (a > 0", "a INT (a > 0"},
  };
  for (const auto& [definition, expected] : cases) {
    char* stripped = schemaColumnWithoutChecks(definition);
    ASSERT_NE(stripped, nullptr);
    EXPECT_STREQ(stripped, expected) << definition;
    sqlite3_free(stripped);
  }
}

TEST(SchemaTokens, TextsEqualUpToRenamesInOneDirection) {
  // The list holds char*, to which string literals do not convert, so the names live in local
  // arrays.
  char old1[] = "t1";
  char new1[] = "t2";
  // Old and new names alternate, and the count passed is the number of strings, not pairs: 2 for
  // this one rename. With 1 the pair is incomplete and is not applied.
  char* renames[] = {old1, new1};
  EXPECT_EQ(mergeTextsEqualModuloRenames("CREATE INDEX i ON t1(a)", "CREATE INDEX i ON \"t2\"(a)", renames, 2), 1);
  // The renames apply to the first text only. t2 has no rename to t1, so swapping the texts makes
  // them differ.
  EXPECT_EQ(mergeTextsEqualModuloRenames("CREATE INDEX i ON t2(a)", "CREATE INDEX i ON t1(a)", renames, 2), 0);
  // Unlike the token comparison above, quoting is ignored here: [T] and t are the same name.
  EXPECT_EQ(mergeTextsEqualModuloRenames("CREATE INDEX i ON [T](a)", "create index I on t(A)", nullptr, 0), 1);
  EXPECT_EQ(mergeTextsEqualModuloRenames("CREATE INDEX i ON t1(a)", "CREATE INDEX i ON t3(a)", renames, 2), 0);
  EXPECT_EQ(mergeTextsEqualModuloRenames("CREATE INDEX i ON t1(a)", "CREATE INDEX i ON t2(a)", renames, 1), 0);
  EXPECT_EQ(mergeTextsEqualModuloRenames("x", nullptr, renames, 2), 0);
}

struct PlainKeyCase {
  const char* sql;
  std::vector<std::string> names;  // empty: not plain
};

// Only a key of unquoted column names is plain. A collation, a sort order, an expression, a WHERE
// clause or a quoted name rules it out, as does an empty or unclosed list. One trailing comma is
// accepted.
TEST(SchemaTokens, PlainIndexKeyIsAListOfBareNames) {
  const PlainKeyCase cases[] = {
      {"CREATE INDEX i ON t(a, b)", {"a", "b"}},
      {"CREATE INDEX i ON t(a, b,);", {"a", "b"}},
      {"CREATE INDEX i ON t(a COLLATE NOCASE)", {}},
      {"CREATE INDEX i ON t(a DESC)", {}},
      {"CREATE INDEX i ON t(lower(a))", {}},
      {"CREATE INDEX i ON t(a) WHERE a > 0", {}},
      {"CREATE INDEX i ON t(\"a\")", {}},
      {"CREATE INDEX i ON t()", {}},
      {"CREATE INDEX i ON t(a", {}},
  };
  for (const auto& c : cases) {
    char** names = nullptr;
    int32_t count = 0;
    const int plain = mergeIndexPlainKey(c.sql, &names, &count);
    // The expected flag follows from the list: no names means refused. The comparison below then
    // also requires that a refusal returns no names.
    EXPECT_EQ(plain, c.names.empty() ? 0 : 1) << c.sql;
    std::vector<std::string> got;
    for (int32_t i = 0; i < count; i++) {
      got.emplace_back(names[i]);
      sqlite3_free(names[i]);
    }
    sqlite3_free(names);
    EXPECT_EQ(got, c.names) << c.sql;
  }
}

using Entries = LiteralSchemaRows;

// Rows are given as name, table, SQL and type. One added space makes t a changed entry, although
// the token comparison would call the two texts equal.
TEST(SchemaEntries, ChangedByNameComparesTextsExactly) {
  const Entries anc{{"t", "t", "CREATE TABLE t(a)", "table"}, {"i", "t", "CREATE INDEX i ON t(a)", "index"}};
  const Entries spaced{{"t", "t", "CREATE TABLE t( a)", "table"}, {"i", "t", "CREATE INDEX i ON t(a)", "index"}};
  EXPECT_EQ(schemaEntryChangedByName(anc.data(), anc.count(), spaced.data(), spaced.count(), "t"), 1);
  EXPECT_EQ(schemaEntryChangedByName(anc.data(), anc.count(), spaced.data(), spaced.count(), "i"), 0);
  EXPECT_EQ(schemaEntryChangedByName(anc.data(), anc.count(), spaced.data(), spaced.count(), "absent"), 0);
  // A count of 1 hides the index row, so i looks dropped, and a dropped entry counts as changed.
  EXPECT_EQ(schemaEntryChangedByName(anc.data(), anc.count(), spaced.data(), 1, "i"), 1);
  // With equal SQL, a missing type and table name do not make the entry changed.
  const Entries typeLess{{"t", nullptr, "CREATE TABLE t(a)", nullptr}};
  EXPECT_EQ(schemaEntryChangedByName(anc.data(), anc.count(), typeLess.data(), typeLess.count(), "t"), 0);
}

// A drop counts as a change, and the overlap is by name only: dropping i on both sides overlaps
// even though the results agree. Changing t on one side and i on the other does not, even though i
// belongs to t.
TEST(SchemaEntries, OverlapNeedsTheSameNameChangedOnBothSides) {
  const Entries anc{{"t", "t", "CREATE TABLE t(a)", "table"}, {"i", "t", "CREATE INDEX i ON t(a)", "index"}};
  const Entries noIndex{{"t", "t", "CREATE TABLE t(a)", "table"}};
  const Entries indexChanged{{"t", "t", "CREATE TABLE t(a)", "table"}, {"i", "t", "CREATE INDEX i ON t(a, a)", "index"}};
  const Entries tableChanged{{"t", "t", "CREATE TABLE t(a, b)", "table"}, {"i", "t", "CREATE INDEX i ON t(a)", "index"}};
  // Dropped on both sides.
  EXPECT_EQ(schemaChangesOverlapByName(anc.data(), anc.count(), noIndex.data(), noIndex.count(), noIndex.data(),
                                       noIndex.count()),
            1);
  // Changed only on theirs.
  EXPECT_EQ(schemaChangesOverlapByName(anc.data(), anc.count(), anc.data(), anc.count(), indexChanged.data(),
                                       indexChanged.count()),
            0);
  // Dropped on ours, changed on theirs.
  EXPECT_EQ(schemaChangesOverlapByName(anc.data(), anc.count(), noIndex.data(), noIndex.count(),
                                       indexChanged.data(), indexChanged.count()),
            1);
  // Different objects changed.
  EXPECT_EQ(schemaChangesOverlapByName(anc.data(), anc.count(), tableChanged.data(), tableChanged.count(),
                                       indexChanged.data(), indexChanged.count()),
            0);
}

TEST(SchemaEntries, SameEntryComparesTypeAndTableWithoutCaseAndSqlExactly) {
  const Entries e{{"v", "t", "CREATE VIEW v AS SELECT 1", "view"},
                  {"v", "T", "CREATE VIEW v AS SELECT 1", "VIEW"},
                  {"v", "t", "CREATE VIEW v AS  SELECT 1", "view"},
                  {"v", nullptr, nullptr, "view"},
                  {"v", "", nullptr, "view"}};
  EXPECT_EQ(mergeSchemaEntriesSame(nullptr, nullptr), 1);
  EXPECT_EQ(mergeSchemaEntriesSame(e.at(0), nullptr), 0);
  EXPECT_EQ(mergeSchemaEntriesSame(e.at(0), e.at(1)), 1);
  EXPECT_EQ(mergeSchemaEntriesSame(e.at(0), e.at(2)), 0);
  // A null table name equals an empty one.
  EXPECT_EQ(mergeSchemaEntriesSame(e.at(3), e.at(4)), 1);
  EXPECT_EQ(mergeSchemaEntriesSame(e.at(0), e.at(4)), 0);
}

// Column names are expected unquoted and in lower case, so that they can be matched, while
// definitions keep the written text. Each signature joins its clauses in order of appearance, with
// a line break between them.
struct IrExpectation {
  const char* sql;
  int rc;
  std::vector<std::pair<std::string, std::string>> columns;
  const char* foreignKeys;  // null: none
  const char* checks;       // null: none
};

TEST(SchemaIr, BuildSplitsColumnsAndSignatures) {
  // A parenthesis inside a quoted table name does not open the column list, and a table constraint
  // such as PRIMARY KEY (a, b) is no column. A trailing comma is accepted, but a comma followed
  // only by a comment is corrupt.
  const IrExpectation cases[] = {
      {"CREATE TABLE t(a INT CHECK (a > 0), b)", SQLITE_OK, {{"a", "a INT CHECK (a > 0)"}, {"b", "b"}}, nullptr,
       "CHECK (a > 0)"},
      {"CREATE TABLE t(a, CONSTRAINT positive CHECK (a > 0))", SQLITE_OK, {{"a", "a"}},
       nullptr, "CONSTRAINT positive CHECK (a > 0)"},
      {"CREATE TABLE t(a, b, PRIMARY KEY (a, b)) WITHOUT ROWID", SQLITE_OK, {{"a", "a"}, {"b", "b"}}, nullptr,
       nullptr},
      {"CREATE TABLE t(p INT REFERENCES u(id) ON DELETE CASCADE, q, FOREIGN KEY (q) REFERENCES u(id))",
       SQLITE_OK,
       {{"p", "p INT REFERENCES u(id) ON DELETE CASCADE"}, {"q", "q"}},
       "REFERENCES u(id) ON DELETE CASCADE\nFOREIGN KEY (q) REFERENCES u(id)", nullptr},
      {"CREATE TABLE \"my(t\" ( \"Due\"\"Date\" TEXT ,[B] INT, ) STRICT", SQLITE_OK,
       {{"due\"date", "\"Due\"\"Date\" TEXT"}, {"b", "[B] INT"}}, nullptr, nullptr},
      {"CREATE TABLE t(a, /* only */)", SQLITE_CORRUPT, {}, nullptr, nullptr},
      {"CREATE TABLE t", SQLITE_CORRUPT, {}, nullptr, nullptr},
      {"CREATE TABLE t(a, (b)", SQLITE_CORRUPT, {}, nullptr, nullptr},
      {"", SQLITE_CORRUPT, {}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SchemaIr ir;
    // The checks below run after a failed build too, so an error has to leave an empty SchemaIr
    // that can be read and cleared.
    ASSERT_EQ(schemaIrBuild(c.sql, &ir), c.rc) << c.sql;
    std::vector<std::pair<std::string, std::string>> columns;
    for (int32_t i = 0; i < ir.columnCount; i++) columns.emplace_back(ir.columns[i].name, ir.columns[i].definition);
    EXPECT_EQ(columns, c.columns) << c.sql;
    EXPECT_STREQ(ir.foreignKeySignature, c.foreignKeys) << c.sql;
    EXPECT_STREQ(ir.checkSignature, c.checks) << c.sql;
    EXPECT_EQ(ir.hasForeignKey, c.foreignKeys != nullptr ? 1 : 0) << c.sql;
    EXPECT_EQ(ir.hasCheck, c.checks != nullptr ? 1 : 0) << c.sql;
    schemaIrClear(&ir);
  }
  SchemaIr none;
  // A missing text is not an error: it builds a table with no columns.
  EXPECT_EQ(schemaIrBuild(nullptr, &none), SQLITE_OK);
  EXPECT_EQ(none.columnCount, 0);
}

TEST(SchemaIr, AncestorColumnsSameWithAndWithoutChecks) {
  SchemaIr anc;
  SchemaIr side;
  ASSERT_EQ(schemaIrBuild("CREATE TABLE t(a INT CHECK (a > 0), b TEXT)", &anc), SQLITE_OK);
  ASSERT_EQ(schemaIrBuild("CREATE TABLE t(B text, a int, c)", &side), SQLITE_OK);
  int32_t same = -1;
  // Columns are matched by name, so the other order, the other case and the extra c do not matter.
  // Passing 0 compares the checks as well, and a has lost its CHECK, so the answer is 0. Passing 1
  // ignores checks and gives 1.
  ASSERT_EQ(schemaIrAncestorColumnsSame(&anc, &side, 0, &same), SQLITE_OK);
  EXPECT_EQ(same, 0);
  ASSERT_EQ(schemaIrAncestorColumnsSame(&anc, &side, 1, &same), SQLITE_OK);
  EXPECT_EQ(same, 1);
  // The object is cleared before it is built again, since it owns what the first build allocated.
  schemaIrClear(&side);
  ASSERT_EQ(schemaIrBuild("CREATE TABLE t(a INT CHECK (a > 0))", &side), SQLITE_OK);
  ASSERT_EQ(schemaIrAncestorColumnsSame(&anc, &side, 1, &same), SQLITE_OK);
  // Column b is missing from this side, so ignoring checks is not enough to make the ancestor's
  // columns the same.
  EXPECT_EQ(same, 0);
  schemaIrClear(&anc);
  schemaIrClear(&side);
  // No signature and a blank one are equal, so a table without such clauses compares equal either
  // way. Other signatures compare by token.
  EXPECT_EQ(schemaIrSignaturesSame(nullptr, "  "), 1);
  EXPECT_EQ(schemaIrSignaturesSame("check (a>0)", "CHECK ( a > 0 )"), 1);
}

}  // namespace
