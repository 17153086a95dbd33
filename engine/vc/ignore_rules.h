// Ignore rules: the table main.vask_ignore lists name patterns with a flag; tables whose names match
// an ignore rule (flag non-zero) are kept out of staging unless forced, and a more specific keep
// rule (flag zero) takes a table back in.
//
// Patterns: "*" and "%" match any run of characters (the empty run too), "?" matches one character
// (one UTF-8 sequence), every other byte matches itself, case-sensitively.
//
// Among the rules that match one name, a rule whose pattern matches the other rule's pattern taken
// as text is the more general one and is overridden. An ignore rule and a keep rule that are the
// same pattern up to the spelling of their wildcard runs, or of which neither is more general,
// contradict each other; the check then fails with a message naming the table and both patterns.
#pragma once

#include "btree/sqlite_array.h"
#include "sqlite3.h"

// One rule that matched a name: an owned copy of its pattern and its flags.
struct IgnoreMatch {
  char* pattern;          // sqlite3_malloc'd
  unsigned char ignored;  // 1 for an ignore rule, 0 for a keep rule
  unsigned char overridden;
};

// Decides whether `tableName` is ignored by the rules of main.vask_ignore. SQLITE_OK with the flag;
// SQLITE_CONSTRAINT with a message (when `message` is not null; free it with sqlite3_free) for a
// rule table of the wrong shape or contradicting rules; SQLITE_NOMEM or the SQL engine's code.
int vaskmereCheckIgnore(sqlite3* db, const char* tableName, int* ignored, char** message);

// The rules of main.vask_ignore, read once for every check of one call: a procedure or a status
// query asks about many tables, and the rule table does not change while it runs. The table's
// shape is read on the first question, its rows on the first check; a failure to read either is
// the answer to every later check too.
class IgnoreRules {
 public:
  explicit IgnoreRules(sqlite3* db) : db_(db) {}
  ~IgnoreRules();
  IgnoreRules(const IgnoreRules&) = delete;
  IgnoreRules& operator=(const IgnoreRules&) = delete;

  // Whether main.vask_ignore exists (in any shape): without it no table is ignored, and callers
  // that check many names can skip the checks. SQLITE_OK with the flag, or the SQL engine's code.
  int exists(bool* exists);
  // vaskmereCheckIgnore against the rules read once.
  int check(const char* tableName, int* ignored, char** message);

 private:
  struct Rule {
    char* pattern;  // sqlite3_malloc'd
    bool ignored;
  };
  int readShape();
  int readRules();

  sqlite3* db_;
  bool shapeRead_ = false;
  int shapeResult_ = SQLITE_OK;
  bool exists_ = false;
  bool expectedShape_ = false;
  bool rulesRead_ = false;
  int rulesResult_ = SQLITE_OK;
  SqliteArray<Rule> rules_;  // in the rule table's order
};

// The decision among the rules that matched `tableName` (in the rule table's order); sets the
// overridden flags. SQLITE_OK with the flag, or SQLITE_CONSTRAINT with the conflict message (when
// `message` is not null) or SQLITE_NOMEM.
int ignoreResolveMatches(IgnoreMatch* matches, int count, const char* tableName, int* ignored, char** message);

// Frees the pattern copies and the list itself.
void ignoreMatchesClear(IgnoreMatch* matches, int count);

// 1 when the pattern matches the whole text, else 0.
int ignorePatternMatches(const char* pattern, const char* text);

// One row of "PRAGMA table_info" as the shape check reads it.
struct IgnoreColumnInfo {
  const char* name;
  const char* declaredType;  // may be null
  int notNull;
  int primaryKeyPosition;
};

// 1 when the columns are exactly those of
// CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern))
// up to the spelling of names and types: same names (ASCII case ignored), affinities and keys.
int ignoreRuleTableShapeIsExpected(const IgnoreColumnInfo* columns, int count);
