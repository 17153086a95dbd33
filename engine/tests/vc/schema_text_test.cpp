// Canonical schema text: the golden table shows what is folded and what is kept; the live-text
// reader is checked against a real connection, including names that would break spliced SQL.
#include "objects/schema_text.h"

#include "support/alloc_faults.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Texts handed out by SQLite's allocator have to go back through sqlite3_free; the default deleter
// of unique_ptr would use delete on them.
struct SqliteFree {
  void operator()(void* p) const { sqlite3_free(p); }
};
using SqliteText = std::unique_ptr<char, SqliteFree>;

// A null result means that memory ran out, so it fails the test here. The empty string returned in
// that case avoids building a std::string from a null pointer.
std::string canonical(const char* sql, const char* name) {
  SqliteText text(vaskmereCanonicalizeSchemaSql(sql, name));
  EXPECT_NE(text, nullptr);
  return text ? std::string(text.get()) : std::string();
}

struct CanonicalCase {
  const char* sql;
  const char* name;
  const char* expected;
};

TEST(CanonicalSchemaSql, GoldenTable) {
  // In the first row `[t]` is replaced by the caller's name, the spaces before "(", "," and ")"
  // go, the one after "(" stays, and the comment disappears with the space before it. Only a
  // header with single spaces is rewritten, and its words come out in upper case, while the later
  // "on" of the [select] index keeps its case. With two spaces after CREATE the name "x" is
  // ignored and the text's own quoted name stays.
  const CanonicalCase cases[] = {
      {"CREATE TABLE [t] ( a INT , b TEXT ) -- note", "t", "CREATE TABLE t( a INT, b TEXT)"},
      {"CREATE TABLE t(a INT, b TEXT)", "t", "CREATE TABLE t(a INT, b TEXT)"},
      {"create table \"t\"(a)", "t", "CREATE TABLE t(a)"},
      {"CREATE TABLE `t`\n(a\tINT\n)", "t", "CREATE TABLE t(a INT)"},
      // A space after "(" is kept as one space: only "(", ")" and "," drop the space before them.
      {"CREATE TABLE t(\n\t a INT)", "t", "CREATE TABLE t( a INT)"},
      {"CREATE TABLE 't' (a /* first */ INT,/* x */b)", "t", "CREATE TABLE t(a INT, b)"},
      {"CREATE TABLE t(a -- trailing\n INT)", "t", "CREATE TABLE t(a INT)"},
      {"CREATE TABLE t(a) /* unterminated", "t", "CREATE TABLE t(a)"},
      {"CREATE TABLE \"a\"\"b\"(x)", "a\"b", "CREATE TABLE \"a\"\"b\"(x)"},
      {"CREATE TABLE \"order\"(x)", "order", "CREATE TABLE \"order\"(x)"},
      {"CREATE TABLE [my table](x)", "my table", "CREATE TABLE \"my table\"(x)"},
      {"CREATE TABLE t1(x)", "t1", "CREATE TABLE t1(x)"},
      // The caller's name wins over the text's.
      {"CREATE TABLE old(x)", "renamed", "CREATE TABLE renamed(x)"},
      // Strings and quoted identifiers keep their spaces, dashes and doubled quotes.
      {"CREATE TABLE t(a DEFAULT 'x  -- y', \"c  d\" INT)", "t", "CREATE TABLE t(a DEFAULT 'x  -- y', \"c  d\" INT)"},
      {"CREATE TABLE t(a DEFAULT 'it''s  ok')", "t", "CREATE TABLE t(a DEFAULT 'it''s  ok')"},
      {"CREATE TABLE t([a  ]] b] INT)", "t", "CREATE TABLE t([a  ]] b] INT)"},
      {"CREATE TABLE t(a DEFAULT 'open", "t", "CREATE TABLE t(a DEFAULT 'open"},
      {"CREATE UNIQUE INDEX \"i\" ON t (a , b )", "i", "CREATE UNIQUE INDEX i ON t(a, b)"},
      {"CREATE INDEX   i ON t(a)", "i", "CREATE INDEX i ON t(a)"},
      {"create index [select] on t(a)", "select", "CREATE INDEX \"select\" on t(a)"},
      // Other headers and spacings keep their own text, folded as a body.
      {"CREATE  TABLE t(a)", "t", "CREATE TABLE t(a)"},
      {"CREATE  TABLE \"t\"(a)", "x", "CREATE TABLE \"t\"(a)"},
      {"CREATE TEMP TABLE t(a)", "x", "CREATE TEMP TABLE t(a)"},
      {"CREATE VIEW v AS SELECT 1", "v", "CREATE VIEW v AS SELECT 1"},
      {"CREATE TABLE \"t\" (a)", nullptr, "CREATE TABLE \"t\"(a)"},
      // Letter case is never folded.
      {"CREATE TABLE t(A int)", "t", "CREATE TABLE t(A int)"},
      {"  \n -- only a comment\n", "t", ""},
      {"", "t", ""},
      {nullptr, "t", ""},
  };
  for (const CanonicalCase& c : cases) {
    SCOPED_TRACE(c.sql != nullptr ? c.sql : "(null)");
    EXPECT_EQ(canonical(c.sql, c.name), c.expected);
  }
}

TEST(CanonicalSchemaSql, EqualSchemasCompareEqualAndCaseMatters) {
  const char* base = "CREATE TABLE notes(id TEXT PRIMARY KEY, body TEXT)";
  // These spellings differ only in quoting, spacing and comments. In the last one a comment is all
  // that separates "id" from "TEXT", so it must leave a space behind rather than join the two
  // words.
  const char* spellings[] = {
      "CREATE TABLE \"notes\" (id TEXT PRIMARY KEY,\n  body TEXT)",
      "CREATE TABLE [notes](id TEXT  PRIMARY KEY , body TEXT ) -- the notes",
      "CREATE TABLE `notes`/* c */(id/* x */TEXT PRIMARY KEY, body TEXT)",
  };
  const std::string expected = canonical(base, "notes");
  for (const char* sql : spellings) EXPECT_EQ(canonical(sql, "notes"), expected) << sql;
  EXPECT_NE(canonical("CREATE TABLE notes(ID TEXT PRIMARY KEY, body TEXT)", "notes"), expected);
  EXPECT_NE(canonical("CREATE TABLE notes(id text PRIMARY KEY, body TEXT)", "notes"), expected);
}

// Memory running out anywhere gives null, never a truncated text that would hash as another schema.
TEST(CanonicalSchemaSql, OutOfMemoryGivesNull) {
  alloc_faults::install();
  // The empty text is included because its result must also be an allocated string: null is
  // reserved for running out of memory, even when there is nothing to write.
  const char* texts[] = {"CREATE TABLE \"t\" ( a INT , b TEXT DEFAULT 'x' ) -- c", ""};
  for (const char* sql : texts) {
    const std::string expected = canonical(sql, "t");
    // The failure point moves one allocation further on each pass. A pass may give null or the
    // full expected text, and the first text that comes back ends the loop. The expected value is
    // computed before any fault is armed.
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 50) << "never succeeded";
      alloc_faults::failFrom(n);
      SqliteText text(vaskmereCanonicalizeSchemaSql(sql, "t"));
      alloc_faults::failFrom(0);
      if (text != nullptr) {
        EXPECT_EQ(std::string(text.get()), expected);
        break;
      }
    }
  }
}

struct IdentCase {
  const char* ident;
  const char* expected;
};

TEST(CanonicalIdent, BareOnlyForPlainNonKeywords) {
  // A name stays bare only if it starts with a letter or underscore, continues with letters,
  // digits or underscores, and is no keyword in any letter case. Everything else is quoted,
  // including the empty name and names with bytes outside ASCII, and a quote inside the name is
  // doubled.
  const IdentCase cases[] = {
      {"notes", "notes"},   {"_x9", "_x9"},         {"t1", "t1"},
      {"order", "\"order\""}, {"SELECT", "\"SELECT\""}, {"my table", "\"my table\""},
      {"", "\"\""},         {"9lives", "\"9lives\""}, {"a\"b", "\"a\"\"b\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""}, {"a-b", "\"a-b\""},
  };
  for (const IdentCase& c : cases) {
    sqlite3_str* out = sqlite3_str_new(nullptr);
    appendCanonicalIdent(out, c.ident);
    // sqlite3_str_finish also destroys the builder, so only the returned text is left to free.
    SqliteText text(sqlite3_str_finish(out));
    EXPECT_EQ(std::string(text ? text.get() : ""), c.expected) << c.ident;
  }
}

TEST(SkipSchemaIdent, StopsAfterOneName) {
  // The count includes the quotes, and a doubled quote does not end the name: `"a""b"` is 6
  // characters. An unterminated name runs to the end of the text. A dot does not end a bare name,
  // so `a.b(x)` skips 3.
  const struct {
    const char* text;
    size_t skipped;
  } cases[] = {
      {"", 0},          {"abc(x)", 3},       {"abc def", 3},     {"[a b](x)", 5},  {"[open", 5},
      {"\"a\"\"b\"(x)", 6}, {"'a b' x", 5},  {"`a``b` x", 6},    {"\"open", 5},    {"a.b(x)", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<size_t>(skipSchemaIdent(c.text) - c.text), c.skipped) << c.text;
  }
}

class LiveSchemaSql : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // The odd names are `it's "odd"` for a table and `other "db"` for the attached database.
    // Between them they hold both kinds of quote, so a query that quoted either one wrongly would
    // break or find nothing.
    ASSERT_EQ(sqlite3_exec(db_,
                           "CREATE TABLE t(a, b);"
                           "CREATE INDEX ti ON t(a);"
                           "CREATE TABLE \"it's \"\"odd\"\"\"(x);"
                           "ATTACH ':memory:' AS \"other \"\"db\"\"\";"
                           "CREATE TABLE \"other \"\"db\"\"\".u(y);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  // The loaded text, or "(none)" for a null result.
  std::string load(const char* type, const char* schema, const char* name, const char* tblName, int expectedRc = SQLITE_OK) {
    // The invalid start value proves that the loader writes its output on every path, failures
    // included. If it did not, `owned` would pass this address to sqlite3_free.
    char* sql = reinterpret_cast<char*>(1);
    EXPECT_EQ(vaskmereLoadLiveSchemaSql(db_, type, schema, name, tblName, &sql), expectedRc);
    SqliteText owned(sql);
    return sql != nullptr ? std::string(sql) : std::string("(none)");
  }

  sqlite3* db_ = nullptr;
};

TEST_F(LiveSchemaSql, ReadsObjectsByTypeNameAndTable) {
  EXPECT_EQ(load("table", nullptr, "t", nullptr), "CREATE TABLE t(a, b)");
  // An empty table name means no filter, just like null, whereas a name that does not match
  // excludes the row. The type has to match as well: "t" exists, but not as an index. Finding
  // nothing still returns SQLITE_OK with a null text.
  EXPECT_EQ(load("index", "main", "ti", ""), "CREATE INDEX ti ON t(a)");
  EXPECT_EQ(load("index", "main", "ti", "t"), "CREATE INDEX ti ON t(a)");
  EXPECT_EQ(load("index", "main", "ti", "other"), "(none)");
  EXPECT_EQ(load("index", "main", "t", nullptr), "(none)");
  EXPECT_EQ(load("table", "main", "missing", nullptr), "(none)");
}

TEST_F(LiveSchemaSql, QuotesEveryNameItPutsInTheQuery) {
  EXPECT_EQ(load("table", nullptr, "it's \"odd\"", nullptr), "CREATE TABLE \"it's \"\"odd\"\"\"(x)");
  // SQLite stores the statement without the database prefix, so the text starts at "u" although
  // the table was created with a qualified name.
  EXPECT_EQ(load("table", "other \"db\"", "u", nullptr), "CREATE TABLE u(y)");
  // Spliced in unquoted, this name would make the condition true for other rows; quoted, it is
  // just the name of a table that does not exist.
  EXPECT_EQ(load("table", nullptr, "t' OR '1'='1", nullptr), "(none)");
  EXPECT_EQ(load("table", nullptr, "x", "t' OR '1'='1"), "(none)");
  // An unknown database makes the query itself fail, so this is an error, unlike a missing table
  // in a known one.
  EXPECT_EQ(load("table", "nosuch", "t", nullptr, SQLITE_ERROR), "(none)");
}

TEST_F(LiveSchemaSql, MissingArgumentsDoNothing) {
  EXPECT_EQ(load(nullptr, nullptr, "t", nullptr), "(none)");
  EXPECT_EQ(load("table", nullptr, nullptr, nullptr), "(none)");
  char* sql = reinterpret_cast<char*>(1);
  // A missing connection, type or name counts as nothing to read and succeeds with null. Only a
  // missing output pointer is misuse, since there is then nowhere to put the answer.
  EXPECT_EQ(vaskmereLoadLiveSchemaSql(nullptr, "table", nullptr, "t", nullptr, &sql), SQLITE_OK);
  EXPECT_EQ(sql, nullptr);
  EXPECT_EQ(vaskmereLoadLiveSchemaSql(db_, "table", nullptr, "t", nullptr, nullptr), SQLITE_MISUSE);
}

}  // namespace
