/*
 * Decides whether a table name is ignored by matching it against the rows of vask_ignore and
 * settling disagreements between the rules that match. IgnoreRules::check goes through fixed
 * stages: readShape, readRules, patternMatches for each rule, then ignoreResolveMatches on the
 * matches. The same matcher serves twice, first for a pattern against a name and then for a
 * pattern against another pattern, which shows the more general of the two. The outcome of each
 * read, failures included, stays in the IgnoreRules object, so its later checks do not query
 * again.
 */
#include "vc/ignore_rules.h"

#include <array>
#include <cstring>

extern "C" {
#include "sqliteInt.h"
}

namespace {

constexpr const char* kTableInfoSql = "PRAGMA main.table_info(\"vask_ignore\")";
constexpr const char* kRulesSql = "SELECT pattern, ignored FROM main.vask_ignore";
constexpr const char* kSchemaMessage =
    "vask_ignore has an unexpected schema; expected: CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT "
    "NOT NULL, PRIMARY KEY(pattern))";
constexpr const char* kConflictFormat =
    "the table %s matches conflicting patterns in vask_ignore:\nignored:     %s\nnot ignored: %s";

// Columns of PRAGMA table_info.
constexpr int kInfoName = 1;
constexpr int kInfoType = 2;
constexpr int kInfoNotNull = 3;
constexpr int kInfoPrimaryKey = 5;

// Either of the two affinities is accepted, so VARCHAR(20) passes for TEXT and BOOLEAN, which has
// numeric affinity, passes for TINYINT.
struct ExpectedColumn {
  const char* name;
  std::array<char, 2> affinities;
  int primaryKeyPosition;
};

constexpr std::array<ExpectedColumn, 2> kExpectedColumns{{
    {"pattern", {SQLITE_AFF_TEXT, SQLITE_AFF_BLOB}, 1},
    {"ignored", {SQLITE_AFF_NUMERIC, SQLITE_AFF_INTEGER}, 0},
}};

bool isWildcardRun(char c) { return c == '*' || c == '%'; }

// Bytes of the UTF-8 character starting at `text`: its lead byte and the continuation bytes after it.
size_t characterLength(const char* text) {
  // The terminating zero is not a continuation byte, so a sequence cut short at the end of the
  // text cannot carry the count past it.
  size_t length = 1;
  while ((static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) length++;
  return length;
}

// Glob matching with one restart point: the most recent wildcard run. When `textIsPattern`, the
// text is itself a pattern, and "?" does not stand for one of its wildcards.
bool patternMatches(const char* pattern, const char* text, bool textIsPattern) {
  const char* p = pattern;
  const char* t = text;
  const char* restartPattern = nullptr;
  const char* restartText = nullptr;
  // Example: "a%b" against "axbyb". After "a" the run sets the restart at "xbyb"; "b" fails on
  // "x", matches the first "b", then the pattern is used up at "y". The restart moves on to "yb"
  // and then "b", where pattern and text end together.
  while (*t != '\0') {
    if (isWildcardRun(*p)) {
      while (isWildcardRun(*p)) p++;
      // A later run replaces the earlier restart point. That loses no match, because the part
      // before it has already matched as early as possible.
      restartPattern = p;
      restartText = t;
      continue;
    }
    // As a pattern, "a?" is not more general than "a%", since "%" may stand for several characters
    // or none; so "?" must not consume the wildcard.
    if (*p == '?' && !(textIsPattern && isWildcardRun(*t))) {
      p++;
      t += characterLength(t);
      continue;
    }
    if (*p != '\0' && *p != '?' && *p == *t) {
      p++;
      t++;
      continue;
    }
    if (restartPattern == nullptr) return false;
    // The run gives up one whole character, not one byte, so that a following "?" never starts in
    // the middle of a UTF-8 sequence.
    restartText += characterLength(restartText);
    t = restartText;
    p = restartPattern;
  }
  while (isWildcardRun(*p)) p++;
  return *p == '\0';
}

// Whether two patterns are the same once every wildcard run is written as a single "%".
bool sameUpToWildcardRuns(const char* a, const char* b) {
  // Example: "a*%b" and "a%b" are the same, because both runs are skipped whole, while "a%" and
  // "a" differ because only one has a run at that place.
  while (*a != '\0' || *b != '\0') {
    const bool runA = isWildcardRun(*a);
    const bool runB = isWildcardRun(*b);
    if (runA != runB) return false;
    if (runA) {
      while (isWildcardRun(*a)) a++;
      while (isWildcardRun(*b)) b++;
      continue;
    }
    if (*a != *b) return false;
    a++;
    b++;
  }
  return true;
}

int reportConflict(const char* tableName, const char* ignorePattern, const char* keepPattern, char** message) {
  if (message == nullptr) return SQLITE_CONSTRAINT;
  *message = sqlite3_mprintf(kConflictFormat, tableName, ignorePattern, keepPattern);
  return *message == nullptr ? SQLITE_NOMEM : SQLITE_CONSTRAINT;
}

// The list is in the rule table's order, so a conflict message names the earliest rule of each
// kind that was not overridden.
const IgnoreMatch* firstStanding(const IgnoreMatch* matches, int count, unsigned char ignored) {
  for (int i = 0; i < count; i++) {
    if (matches[i].ignored == ignored && !matches[i].overridden) return &matches[i];
  }
  return nullptr;
}

bool columnIsExpected(const IgnoreColumnInfo& column, const ExpectedColumn& expected) {
  if (column.name == nullptr || sqlite3StrICmp(column.name, expected.name) != 0) return false;
  const char affinity = sqlite3AffinityType(column.declaredType == nullptr ? "" : column.declaredType, nullptr);
  if (affinity != expected.affinities[0] && affinity != expected.affinities[1]) return false;
  // The key position must match exactly: a primary key over both columns gives "ignored" position
  // 2 instead of 0 and is refused.
  return column.notNull != 0 && column.primaryKeyPosition == expected.primaryKeyPosition;
}

// Takes the columns of a rule table one by one, in order, and tells whether they were exactly the
// expected ones.
class ShapeCheck {
 public:
  void add(const IgnoreColumnInfo& column) {
    // The size test comes first so that a third column is never looked up in the two-element
    // array; it just marks the shape as wrong.
    if (count_ >= static_cast<int>(kExpectedColumns.size()) || !columnIsExpected(column, kExpectedColumns[count_])) {
      expected_ = false;
    }
    count_++;
  }
  int count() const { return count_; }
  // The count is needed as well: a table with only a correct "pattern" column has no wrong column
  // but stops at 1 of 2.
  bool expected() const { return expected_ && count_ == static_cast<int>(kExpectedColumns.size()); }

 private:
  int count_ = 0;
  bool expected_ = true;
};

int appendMatch(IgnoreMatch** matches, int* count, const char* pattern, bool ignored) {
  // The grown list is stored in the caller's pointer before the pattern is copied, so a failed
  // copy still leaves the list for the caller to free. The count then excludes the unset slot.
  auto* grown = static_cast<IgnoreMatch*>(sqlite3_realloc64(*matches, sizeof(IgnoreMatch) * (*count + 1)));
  if (grown == nullptr) return SQLITE_NOMEM;
  *matches = grown;
  char* copy = sqlite3_mprintf("%s", pattern);
  if (copy == nullptr) return SQLITE_NOMEM;
  grown[*count] = IgnoreMatch{copy, static_cast<unsigned char>(ignored ? 1 : 0), 0};
  (*count)++;
  return SQLITE_OK;
}

int schemaMessage(char** message) {
  if (message == nullptr) return SQLITE_CONSTRAINT;
  *message = sqlite3_mprintf("%s", kSchemaMessage);
  return *message == nullptr ? SQLITE_NOMEM : SQLITE_CONSTRAINT;
}

}  // namespace

IgnoreRules::~IgnoreRules() {
  for (Rule& rule : rules_) sqlite3_free(rule.pattern);
}

int IgnoreRules::readShape() {
  if (shapeRead_) return shapeResult_;
  // Set before the query runs, so a failure is remembered and returned to later callers instead of
  // being tried again.
  shapeRead_ = true;
  ShapeCheck shape;
  sqlite3_stmt* stmt = nullptr;
  // The rules live in the real table only: without it the name is the system table standing in.
  int rc = sqlite3_prepare_v3(db_, kTableInfoSql, -1, SQLITE_PREPARE_NO_VTAB, &stmt, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    // The text pointers last only until the next step, so the column is judged at once and nothing
    // of it is kept.
    shape.add({reinterpret_cast<const char*>(sqlite3_column_text(stmt, kInfoName)),
               reinterpret_cast<const char*>(sqlite3_column_text(stmt, kInfoType)),
               sqlite3_column_int(stmt, kInfoNotNull), sqlite3_column_int(stmt, kInfoPrimaryKey)});
    // The loop goes on only while rc is SQLITE_OK, so SQLITE_ROW has to be turned back after each
    // row.
    rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  shapeResult_ = rc == SQLITE_DONE ? SQLITE_OK : rc;
  exists_ = shape.count() > 0;
  expectedShape_ = shape.expected();
  return shapeResult_;
}

int IgnoreRules::readRules() {
  if (rulesRead_) return rulesResult_;
  rulesRead_ = true;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, kRulesSql, -1, SQLITE_PREPARE_NO_VTAB, &stmt, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (pattern == nullptr) {
      // A row whose pattern is NULL is skipped; a null pointer for any other value is treated as
      // lack of memory and ends the loop.
      if (sqlite3_column_type(stmt, 0) != SQLITE_NULL) rc = SQLITE_NOMEM;
      continue;
    }
    // The flag is read as 64 bits, so 4294967296 still counts as non-zero. A NULL flag reads as 0,
    // which makes a keep rule.
    const Rule rule{sqlite3_mprintf("%s", pattern), sqlite3_column_int64(stmt, 1) != 0};
    rc = rule.pattern == nullptr ? SQLITE_NOMEM : rules_.push(rule);
    // The list does not own a pattern it failed to take, so the destructor would miss this copy.
    if (rc != SQLITE_OK) sqlite3_free(rule.pattern);
  }
  sqlite3_finalize(stmt);
  rulesResult_ = rc == SQLITE_DONE ? SQLITE_OK : rc;
  return rulesResult_;
}

int IgnoreRules::exists(bool* exists) {
  const int rc = readShape();
  *exists = rc == SQLITE_OK && exists_;
  return rc;
}

int IgnoreRules::check(const char* tableName, int* ignored, char** message) {
  *ignored = 0;
  if (message != nullptr) *message = nullptr;
  int rc = readShape();
  // A missing table ends the check with SQLITE_OK and nothing ignored, before the shape is judged
  // or any row is read.
  if (rc != SQLITE_OK || !exists_) return rc;
  if (!expectedShape_) return schemaMessage(message);
  rc = readRules();
  if (rc != SQLITE_OK) return rc;
  IgnoreMatch* found = nullptr;
  int count = 0;
  for (const Rule& rule : rules_) {
    if (!patternMatches(rule.pattern, tableName, false)) continue;
    rc = appendMatch(&found, &count, rule.pattern, rule.ignored);
    if (rc != SQLITE_OK) break;
  }
  if (rc == SQLITE_OK) rc = ignoreResolveMatches(found, count, tableName, ignored, message);
  // Runs after failures too, since the list may already hold copies when appendMatch or the
  // resolving fails.
  ignoreMatchesClear(found, count);
  return rc;
}

int ignorePatternMatches(const char* pattern, const char* text) { return patternMatches(pattern, text, false) ? 1 : 0; }

int ignoreRuleTableShapeIsExpected(const IgnoreColumnInfo* columns, int count) {
  ShapeCheck shape;
  for (int i = 0; i < count; i++) shape.add(columns[i]);
  return shape.expected() ? 1 : 0;
}

// The overridden flags are only ever set here, not cleared, so the matches must come in with them
// at 0.
int ignoreResolveMatches(IgnoreMatch* matches, int count, const char* tableName, int* ignored, char** message) {
  *ignored = 0;
  if (message != nullptr) *message = nullptr;
  bool anyIgnore = false;
  bool anyKeep = false;
  for (int i = 0; i < count; i++) (matches[i].ignored ? anyIgnore : anyKeep) = true;
  // With no ignore rule among the matches, or with none but ignore rules, there is nothing to
  // weigh and the patterns are not compared.
  if (!anyIgnore) return SQLITE_OK;
  if (!anyKeep) {
    *ignored = 1;
    return SQLITE_OK;
  }
  for (int i = 0; i < count; i++) {
    if (!matches[i].ignored) continue;
    for (int k = 0; k < count; k++) {
      if (matches[k].ignored) continue;
      // Must come before the two tests below: equal patterns match each other, so both would be
      // overridden and the contradiction would pass as "not ignored".
      if (sameUpToWildcardRuns(matches[i].pattern, matches[k].pattern)) {
        return reportConflict(tableName, matches[i].pattern, matches[k].pattern, message);
      }
      // Ignoring "tmp_*" and keeping "tmp_keep" overrides the ignore rule, so the table tmp_keep
      // stays. A further ignore rule can in turn override a keep rule: with ignore "*", keep "a*"
      // and ignore "ab*", the table abc is ignored.
      if (patternMatches(matches[i].pattern, matches[k].pattern, true)) matches[i].overridden = 1;
      if (patternMatches(matches[k].pattern, matches[i].pattern, true)) matches[k].overridden = 1;
    }
  }
  const IgnoreMatch* ignoreRule = firstStanding(matches, count, 1);
  if (ignoreRule == nullptr) return SQLITE_OK;
  const IgnoreMatch* keepRule = firstStanding(matches, count, 0);
  // Both kinds still stand, as with ignore "a*" and keep "*b" for the table ab: neither pattern
  // matches the other, so neither wins.
  if (keepRule != nullptr) return reportConflict(tableName, ignoreRule->pattern, keepRule->pattern, message);
  *ignored = 1;
  return SQLITE_OK;
}

void ignoreMatchesClear(IgnoreMatch* matches, int count) {
  if (matches == nullptr) return;
  for (int i = 0; i < count; i++) sqlite3_free(matches[i].pattern);
  sqlite3_free(matches);
}

int vaskmereCheckIgnore(sqlite3* db, const char* tableName, int* ignored, char** message) {
  // The outputs are reset before the arguments are checked, so they are defined even when
  // SQLITE_MISUSE is returned.
  if (ignored != nullptr) *ignored = 0;
  if (message != nullptr) *message = nullptr;
  if (db == nullptr || tableName == nullptr || ignored == nullptr) return SQLITE_MISUSE;
  // This object lives for one call, so each call reads the rule table anew; callers with many
  // names share one IgnoreRules instead.
  IgnoreRules rules(db);
  return rules.check(tableName, ignored, message);
}
