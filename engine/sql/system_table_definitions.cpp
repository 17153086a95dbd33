// The system tables vask_ignore, vask_docs and vask_tests keep their rows in ordinary tables of
// the same names, which they read column by column. CREATE TABLE under one of those names must
// give exactly the shape they read.
#include <array>
#include <cstring>

#include "btree/btree_ops.h"

namespace {

// The two families that a declared type is checked against. hasAffinity maps each to the SQLite
// affinities it accepts.
enum class Affinity { Text, Integer };

// A table of two columns keyed by the first: vask_ignore and vask_docs.
struct KeyValueTable {
  const char* name;
  // Passed to sqlite3ErrorMsg as the format string, so it must hold exactly one "%s" and no other
  // percent sign.
  const char* expected;  // the message format, "%s" for the reason
  const char* keyColumn;
  const char* valueColumn;
  Affinity valueAffinity;
};

constexpr std::array<KeyValueTable, 2> kKeyValueTables{{
    {"vask_ignore",
     "%s; expected: CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern))",
     "pattern", "ignored", Affinity::Integer},
    {"vask_docs",
     "%s; expected: CREATE TABLE vask_docs(doc_name TEXT NOT NULL, doc_text TEXT NOT NULL, PRIMARY KEY(doc_name))",
     "doc_name", "doc_text", Affinity::Text},
}};

// Filled like KeyValueTable::expected: the reason from testsTableFault takes the place of "%s".
constexpr const char* kTestsExpected = "%s; expected Vask's six-column vask_tests schema";

struct TestsColumn {
  const char* name;
  bool notNull;
  // Returned as it stands when the column's nullability differs from notNull, so its wording has
  // to agree with that flag.
  const char* nullabilityReason;
};

// Array order is the required column order, and entry 0 is the one primary key column;
// testsTableFault relies on both.
constexpr std::array<TestsColumn, 6> kTestsColumns{{
    {"test_name", true, "vask_tests.test_name must be NOT NULL"},
    {"test_group", false, "vask_tests.test_group must be nullable"},
    {"test_query", true, "vask_tests.test_query must be NOT NULL"},
    {"assertion_type", true, "vask_tests.assertion_type must be NOT NULL"},
    {"assertion_comparator", true, "vask_tests.assertion_comparator must be NOT NULL"},
    {"assertion_value", false, "vask_tests.assertion_value must be nullable"},
}};

struct TestsCheck {
  const char* name;
  const char* column;
  // Order counts, since isInListCheck compares position by position. The first check fills three
  // slots and leaves three null; the second fills all six, so the reader must also stop at the
  // array's size.
  std::array<const char*, 6> values;  // null-terminated when shorter
};

constexpr std::array<TestsCheck, 2> kTestsChecks{{
    {"assertion_type_check", "assertion_type", {"expected_rows", "expected_columns", "expected_single_value"}},
    {"assertion_comparator_check", "assertion_comparator", {"==", "!=", "<", ">", "<=", ">="}},
}};

// Compares affinity, not the declared type's spelling: TINYINT contains "INT", so it gets INTEGER
// affinity and passes as Integer. A column declared with no type has BLOB affinity and passes as
// Text.
bool hasAffinity(const Column& column, Affinity wanted) {
  if (wanted == Affinity::Text) return column.affinity == SQLITE_AFF_TEXT || column.affinity == SQLITE_AFF_BLOB;
  return column.affinity == SQLITE_AFF_INTEGER || column.affinity == SQLITE_AFF_NUMERIC;
}

bool isNotNull(const Column& column) { return column.notNull != OE_None; }
bool inPrimaryKey(const Column& column) { return (column.colFlags & COLFLAG_PRIMKEY) != 0; }
bool named(const Column& column, const char* name) { return sqlite3StrICmp(column.zCnName, name) == 0; }

// The first failing test's reason for a two-column table, or null.
const char* keyValueTableFault(const Table* p, const KeyValueTable& rule, char* buffer, int size) {
  // Formats with a single %s simply leave the second argument unused. The text lives in the
  // caller's buffer, so it is valid only as long as that buffer, and is cut off at size.
  auto reason = [&](const char* format, const char* column) {
    sqlite3_snprintf(size, buffer, format, rule.name, column);
    return buffer;
  };
  // Has to come first: the lines below read aCol[0] and aCol[1] without another bounds check.
  if (p->nCol != 2) return reason("%s must have exactly two columns", "");
  const Column& key = p->aCol[0];
  const Column& value = p->aCol[1];
  if (!named(key, rule.keyColumn)) return reason("%s.%s must be the first column", rule.keyColumn);
  if (!named(value, rule.valueColumn)) return reason("%s.%s must be the second column", rule.valueColumn);
  if (!hasAffinity(key, Affinity::Text)) return reason("%s.%s must be TEXT", rule.keyColumn);
  if (!hasAffinity(value, rule.valueAffinity)) {
    return reason(rule.valueAffinity == Affinity::Text ? "%s.%s must be TEXT" : "%s.%s must be INTEGER",
                  rule.valueColumn);
  }
  if (!isNotNull(key)) return reason("%s.%s must be NOT NULL", rule.keyColumn);
  if (!isNotNull(value)) return reason("%s.%s must be NOT NULL", rule.valueColumn);
  // Both halves matter: PRIMARY KEY(doc_name, doc_text) flags the key column too, and is caught
  // only by the test on the value column.
  if (!inPrimaryKey(key) || inPrimaryKey(value)) {
    return reason("%s must have PRIMARY KEY(%s) and no other key columns", rule.keyColumn);
  }
  return nullptr;
}

// Whether the CHECK expression is "column IN (values...)" with exactly those literals in order.
bool isInListCheck(const Expr* e, const TestsCheck& check) {
  // ExprUseXList rules out IN (SELECT ...), whose operand is not an expression list. NOT IN is
  // refused as well, because its top node is TK_NOT.
  if (e == nullptr || e->op != TK_IN || !ExprUseXList(e) || e->x.pList == nullptr) return false;
  const Expr* left = e->pLeft;
  // TK_ID is an identifier not yet resolved, so this check must run before name resolution turns
  // the node into TK_COLUMN.
  if (left == nullptr || left->op != TK_ID || sqlite3StrICmp(left->u.zToken, check.column) != 0) return false;
  const ExprList* list = e->x.pList;
  int count = 0;
  while (count < static_cast<int>(check.values.size()) && check.values[count] != nullptr) count++;
  if (list->nExpr != count) return false;
  for (int i = 0; i < count; i++) {
    const Expr* item = list->a[i].pExpr;
    // Literals are matched case-sensitively, unlike the column name above: 'Expected_Rows' is
    // refused.
    if (item == nullptr || item->op != TK_STRING || std::strcmp(item->u.zToken, check.values[i]) != 0) return false;
  }
  return true;
}

// Returns static text for the first rule broken, or null. The column count is checked first
// because the loops index kTestsColumns by the table's own column number.
const char* testsTableFault(const Table* p) {
  if (p->nCol != static_cast<int>(kTestsColumns.size())) return "vask_tests must have exactly six columns";
  for (int i = 0; i < p->nCol; i++) {
    if (!named(p->aCol[i], kTestsColumns[i].name)) return "vask_tests columns have the wrong name or order";
    if (!hasAffinity(p->aCol[i], Affinity::Text)) return "vask_tests columns must be TEXT";
  }
  for (int i = 0; i < p->nCol; i++) {
    if (isNotNull(p->aCol[i]) != kTestsColumns[i].notNull) return kTestsColumns[i].nullabilityReason;
  }
  for (int i = 0; i < p->nCol; i++) {
    // Demands the key flag on column 0 and its absence on the other five, so a composite key fails
    // too.
    if (inPrimaryKey(p->aCol[i]) != (i == 0)) return "vask_tests must have PRIMARY KEY(test_name)";
  }
  const ExprList* checks = p->pCheck;
  if (checks == nullptr || checks->nExpr != static_cast<int>(kTestsChecks.size())) {
    return "vask_tests must have the assertion checks";
  }
  for (int i = 0; i < checks->nExpr; i++) {
    // The name given with CONSTRAINT; it is null for an unnamed CHECK, which is refused. The
    // checks must also appear in the order of kTestsChecks.
    const char* name = checks->a[i].zEName;
    if (name == nullptr || sqlite3StrICmp(name, kTestsChecks[i].name) != 0) {
      return "vask_tests assertion checks have the wrong names";
    }
  }
  for (int i = 0; i < checks->nExpr; i++) {
    if (!isInListCheck(checks->a[i].pExpr, kTestsChecks[i])) return "vask_tests assertion checks have the wrong expressions";
  }
  return nullptr;
}

}  // namespace

// Returns 1 with the error set on pParse when the definition is refused, 0 when it may go ahead.
// With init.busy set the schema is being loaded, not created, so stored definitions are not judged
// here.
extern "C" int vaskmereSystemTableDefinitionRefused(Parse* pParse, const Table* p) {
  sqlite3* db = pParse->db;
  if (db->init.busy || db->init.imposterTable || IN_DECLARE_VTAB || !IsOrdinaryTable(p)) return 0;
  // Index 1 is the temp database, where these names may have any shape.
  if (sqlite3SchemaToIndex(db, p->pSchema) == 1) return 0;
  char buffer[128];
  for (const KeyValueTable& rule : kKeyValueTables) {
    if (sqlite3StrICmp(p->zName, rule.name) != 0) continue;
    const char* reason = keyValueTableFault(p, rule, buffer, sizeof buffer);
    if (reason == nullptr) return 0;
    // The reason may point into buffer, so the message is formatted before it goes out of scope. A
    // doc_text declared INTEGER gives "vask_docs.doc_text must be TEXT; expected: CREATE TABLE
    // vask_docs(...)".
    sqlite3ErrorMsg(pParse, rule.expected, reason);
    return 1;
  }
  if (sqlite3StrICmp(p->zName, "vask_tests") != 0) return 0;
  const char* reason = testsTableFault(p);
  if (reason == nullptr) return 0;
  sqlite3ErrorMsg(pParse, kTestsExpected, reason);
  return 1;
}
