// Ignore rules: the pattern matcher, the decision among matching rules (specificity and
// contradictions), the shape of the rule table, and the check as it runs on a connection.
#include "vc/ignore_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  int expected;
};

TEST(IgnorePattern, MatchesWholeNames) {
  const MatchCase cases[] = {
      {"docs_*", "docs_old", 1},
      {"docs_*", "docs_", 1},
      {"docs_*", "doc", 0},
      {"docs_%", "docs_keep", 1},
      {"*", "", 1},
      {"%*%", "", 1},
      {"", "", 1},
      {"", "a", 0},
      {"?", "", 0},
      {"t?", "t1", 1},
      {"t?", "tab", 0},
      {"t?", "t", 0},
      {"?", "\xC3\xA9", 1},          // é: one character of two bytes
      {"??", "\xC3\xA9", 0},
      {"?", "\xE2\x82\xAC", 1},      // €: three bytes
      {"a?c", "a\xF0\x9F\x98\x80" "c", 1},  // one four-byte character between
      {"*b", "ab", 1},
      {"*b", "abc", 0},
      {"a*b*c", "axxbyyc", 1},
      {"a*b*c", "axxbyy", 0},
      {"*ab", "aab", 1},             // the restart advances past the false start
      {"*\xA9", "\xC3\xA9", 0},      // a restart moves by whole characters
      {"Docs", "docs", 0},           // case-sensitive
      {"a_b", "axb", 0},             // "_" is an ordinary byte
      {"%x%", "abxcd", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ignorePatternMatches(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
  }
}

struct Rule {
  const char* pattern;
  bool ignored;
};

// The rules in order as matches (the caller has already kept only the matching ones).
class Matches {
 public:
  explicit Matches(const std::vector<Rule>& rules) {
    list_ = static_cast<IgnoreMatch*>(sqlite3_malloc64(sizeof(IgnoreMatch) * (rules.size() + 1)));
    for (const Rule& r : rules) {
      list_[count_++] = IgnoreMatch{sqlite3_mprintf("%s", r.pattern), static_cast<unsigned char>(r.ignored), 0};
    }
  }
  ~Matches() { ignoreMatchesClear(list_, count_); }
  Matches(const Matches&) = delete;
  Matches& operator=(const Matches&) = delete;

  // "ignored", "kept" or the error message.
  std::string decide(const char* name) {
    int ignored = -1;
    char* message = nullptr;
    const int rc = ignoreResolveMatches(list_, count_, name, &ignored, &message);
    std::string outcome = rc == SQLITE_OK ? (ignored ? "ignored" : "kept") : message != nullptr ? message : "rc";
    if (rc != SQLITE_OK) {
      EXPECT_EQ(rc, SQLITE_CONSTRAINT);
    }
    sqlite3_free(message);
    return outcome;
  }

 private:
  IgnoreMatch* list_ = nullptr;
  int count_ = 0;
};

std::string conflict(const std::string& table, const std::string& ignored, const std::string& kept) {
  return "the table " + table + " matches conflicting patterns in vask_ignore:\nignored:     " + ignored +
         "\nnot ignored: " + kept;
}

struct ResolveCase {
  const char* name;
  std::vector<Rule> matching;
  std::string expected;
};

TEST(IgnoreResolve, SpecificRulesWinAndEqualOnesContradict) {
  const std::vector<ResolveCase> cases = {
      {"t", {}, "kept"},
      {"t", {{"t", false}}, "kept"},
      {"t", {{"*", true}}, "ignored"},
      {"t", {{"*", true}, {"t*", true}}, "ignored"},
      {"docs_keep", {{"docs_*", true}, {"docs_keep", false}}, "kept"},
      {"t1", {{"*", true}, {"t?", false}}, "kept"},
      // The keep rule is the general one: the specific ignore rule stands.
      {"docs_old", {{"docs_old", true}, {"docs_*", false}}, "ignored"},
      // Three levels: ignore everything, keep docs_*, ignore docs_tmp_*.
      {"docs_tmp_1", {{"*", true}, {"docs_*", false}, {"docs_tmp_*", true}}, "ignored"},
      {"ab", {{"a*", true}, {"a%", false}}, conflict("ab", "a*", "a%")},
      {"a", {{"a**", true}, {"a%*", false}}, conflict("a", "a**", "a%*")},
      {"ab", {{"a*", true}, {"*b", false}}, conflict("ab", "a*", "*b")},
      {"ab", {{"a?", true}, {"a*", false}}, "ignored"},
      {"ab", {{"?b", true}, {"a*", false}}, conflict("ab", "?b", "a*")},
      // "?" of one pattern does not stand for a wildcard of the other: neither is more general.
      {"ab", {{"??", true}, {"a*", false}}, conflict("ab", "??", "a*")},
      // The first standing rules of each kind are named, in the rule table's order.
      {"ab", {{"*", false}, {"a*", true}, {"*b", true}, {"ab", false}}, "kept"},
      {"abc", {{"a*", true}, {"*c", false}, {"*b*", true}}, conflict("abc", "a*", "*c")},
  };
  for (const auto& c : cases) {
    Matches matches(c.matching);
    EXPECT_EQ(matches.decide(c.name), c.expected) << c.name;
  }
}

TEST(IgnoreResolve, ConflictWithoutMessageIsConstraintAlone) {
  auto* owned = static_cast<IgnoreMatch*>(sqlite3_malloc64(2 * sizeof(IgnoreMatch)));
  owned[0] = IgnoreMatch{sqlite3_mprintf("a*"), 1, 0};
  owned[1] = IgnoreMatch{sqlite3_mprintf("a%%"), 0, 0};
  int ignored = -1;
  EXPECT_EQ(ignoreResolveMatches(owned, 2, "ab", &ignored, nullptr), SQLITE_CONSTRAINT);
  EXPECT_EQ(ignored, 0);
  ignoreMatchesClear(owned, 2);
}

struct ShapeCase {
  const char* label;
  std::vector<IgnoreColumnInfo> columns;
  int expected;
};

TEST(IgnoreShape, OnlyTheTwoColumnKeyedTable) {
  const IgnoreColumnInfo pattern{"pattern", "TEXT", 1, 1};
  const IgnoreColumnInfo ignored{"ignored", "TINYINT", 1, 0};
  const std::vector<ShapeCase> cases = {
      {"expected", {pattern, ignored}, 1},
      {"names in any case, other spellings of the affinities",
       {{"PATTERN", "varchar(20)", 1, 1}, {"Ignored", "BOOLEAN", 1, 0}},
       1},
      {"blob pattern, integer flag", {{"pattern", "BLOB", 1, 1}, {"ignored", "INT", 1, 0}}, 1},
      {"empty declared type of the flag counts as numeric", {pattern, {"ignored", "", 1, 0}}, 1},
      {"empty declared type of the pattern", {{"pattern", "", 1, 1}, ignored}, 0},
      {"text flag", {pattern, {"ignored", "TEXT", 1, 0}}, 0},
      {"real flag", {pattern, {"ignored", "REAL", 1, 0}}, 0},
      {"nullable pattern", {{"pattern", "TEXT", 0, 1}, ignored}, 0},
      {"nullable flag", {pattern, {"ignored", "TINYINT", 0, 0}}, 0},
      {"flag in the key", {pattern, {"ignored", "TINYINT", 1, 2}}, 0},
      {"pattern not the key", {{"pattern", "TEXT", 1, 0}, ignored}, 0},
      {"columns swapped", {{"ignored", "TINYINT", 1, 0}, {"pattern", "TEXT", 1, 1}}, 0},
      {"wrong name", {{"patterns", "TEXT", 1, 1}, ignored}, 0},
      {"third column", {pattern, ignored, {"note", "TEXT", 0, 0}}, 0},
      {"one column", {pattern}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ignoreRuleTableShapeIsExpected(c.columns.data(), static_cast<int>(c.columns.size())), c.expected)
        << c.label;
  }
}

std::string outcomeOf(int rc, int ignored, char* message) {
  std::string outcome = rc == SQLITE_OK ? (ignored ? "ignored" : "kept") : message != nullptr ? message : "rc";
  sqlite3_free(message);
  return outcome;
}

// "ignored", "kept" or the error message of the check on a connection.
std::string check(sqlite3* db, const char* name) {
  int ignored = -1;
  char* message = nullptr;
  const int rc = vaskmereCheckIgnore(db, name, &ignored, &message);
  return outcomeOf(rc, ignored, message);
}

// The same through rules read once and asked again and again, as one call of a procedure does.
std::string check(IgnoreRules& rules, const char* name) {
  int ignored = -1;
  char* message = nullptr;
  const int rc = rules.check(name, &ignored, &message);
  return outcomeOf(rc, ignored, message);
}

constexpr const char* kSchemaMessage =
    "vask_ignore has an unexpected schema; expected: CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT "
    "NOT NULL, PRIMARY KEY(pattern))";

TEST(IgnoreCheck, ReadsTheRuleTable) {
  TempFolder folder;
  SqlDb db(folder.file("ignore.db"));
  EXPECT_EQ(check(db.get(), "anything"), "kept");
  {
    IgnoreRules none(db.get());
    bool exists = true;
    EXPECT_EQ(none.exists(&exists), SQLITE_OK);
    EXPECT_FALSE(exists);
    EXPECT_EQ(check(none, "anything"), "kept");
  }
  db.exec(
      "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern));"
      "INSERT INTO vask_ignore VALUES('docs_*', 1), ('docs_keep', 0), ('*', 1), ('t?', 0),"
      " ('x*', 1), ('x%', 0), ('?', 1);");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"docs_keep", "kept"},
      {"docs_old", "ignored"},
      {"t1", "kept"},
      {"tab", "ignored"},
      {"xy", conflict("xy", "x*", "x%")},
      {"\xC3\xA9", "ignored"},
  };
  IgnoreRules rules(db.get());
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(check(db.get(), name), expected) << name;
    EXPECT_EQ(check(rules, name), expected) << name;
  }
  bool exists = false;
  EXPECT_EQ(rules.exists(&exists), SQLITE_OK);
  EXPECT_TRUE(exists);
}

TEST(IgnoreCheck, RefusesARuleTableOfAnotherShape) {
  // The engine refuses to create this shape, so it arrives the way an outside tool would put it:
  // through the raw schema of an ordinary SQL file.
  TempFolder folder;
  const std::string path = folder.file("shape.db");
  {
    SqlDb db(path, SqlDb::Kind::kStock);
    db.exec(
        "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern));"
        "INSERT INTO vask_ignore VALUES('*', 1);"
        "PRAGMA writable_schema=ON;"
        "UPDATE sqlite_master SET sql='CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TEXT NOT NULL, "
        "PRIMARY KEY(pattern))' WHERE name='vask_ignore';"
        "PRAGMA writable_schema=OFF;");
  }
  SqlDb db(path, SqlDb::Kind::kStock);
  ASSERT_EQ(db.value("SELECT type FROM pragma_table_info('vask_ignore') WHERE name='ignored'"), "TEXT");
  EXPECT_EQ(check(db.get(), "t"), kSchemaMessage);
  EXPECT_EQ(check(db.get(), ""), kSchemaMessage);
  IgnoreRules rules(db.get());
  for (const char* name : {"t", "u"}) EXPECT_EQ(check(rules, name), kSchemaMessage) << name;
  bool exists = false;
  EXPECT_EQ(rules.exists(&exists), SQLITE_OK);
  EXPECT_TRUE(exists);
  int ignored = -1;
  EXPECT_EQ(vaskmereCheckIgnore(db.get(), "t", &ignored, nullptr), SQLITE_CONSTRAINT);
  EXPECT_EQ(ignored, 0);
}

}  // namespace
