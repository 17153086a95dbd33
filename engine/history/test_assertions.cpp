/*
 * Judges a query's result against an expected text and reports the outcome as a message, empty for
 * a pass. testAssert picks the check by type name; the row and column checks share expectedCount,
 * and the single value check branches on a null, boolean or other expected text. Counts and typed
 * values are reduced to the sign of actual against expected, which testCompareMessage puts to the
 * comparator table, while the null and boolean checks build their own texts. A failing step is
 * left to the statement's owner, who learns of it when finalizing.
 */
#include "history/test_assertions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A larger declared scale makes decimalScale answer -1, and the value is then printed with %g.
constexpr int kMaxDecimalScale = 30;

// `holds` receives the sign of actual minus expected: 3 rows against an expected 5 give -1, so "<"
// passes and ">=" fails.
struct Comparator {
  const char* text;
  const char* phrase;
  bool (*holds)(int sign);
};

constexpr Comparator kComparators[] = {
    {"==", "equal to", [](int sign) { return sign == 0; }},
    {"!=", "not equal to", [](int sign) { return sign != 0; }},
    {"<", "less than", [](int sign) { return sign < 0; }},
    {"<=", "less than or equal to", [](int sign) { return sign <= 0; }},
    {">", "greater than", [](int sign) { return sign > 0; }},
    {">=", "greater than or equal to", [](int sign) { return sign >= 0; }},
};

// Takes the whole text or nothing: "12" gives 12, while "12a", the empty text and null fail. A
// number beyond 64 bits is refused through ERANGE instead of being clamped; errno is cleared first
// because a successful strtoll does not reset it.
bool parseInteger(const char* text, sqlite3_int64* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *value = parsed;
  return true;
}

// Follows the whole-text rule of parseInteger; "1e999" is refused through ERANGE.
bool parseReal(const char* text, double* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *value = parsed;
  return true;
}

// A NaN difference gives 0, since both comparisons are false for it.
template <typename T>
int signOf(T difference) {
  return difference > 0 ? 1 : difference < 0 ? -1 : 0;
}

// Compares instead of subtracting, because the difference of two 64-bit values can overflow, as
// the smallest integer minus 1 does.
int compareIntegers(sqlite3_int64 a, sqlite3_int64 b) { return a > b ? 1 : a < b ? -1 : 0; }

char* withActual(const char* type, const char* comparator, const char* expected, sqlite3_int64 actual, int sign) {
  char* text = sqlite3_mprintf("%lld", actual);
  if (text == nullptr) return nullptr;
  char* message = testCompareMessage(type, comparator, expected, text, sign);
  sqlite3_free(text);
  return message;
}

// Step errors end the assertion with no message of its own.
int expectedCount(sqlite3_stmt* statement, const char* type, const char* comparator, const char* expected,
                  bool countRows, char** message) {
  // The expected text is checked before the first step, so a bad one is reported without running
  // the query.
  sqlite3_int64 wanted = 0;
  if (expected == nullptr) {
    *message = sqlite3_mprintf("null is not a valid assertion for %s", type);
  } else if (!parseInteger(expected, &wanted)) {
    *message = sqlite3_mprintf("cannot run assertion on non integer value: %s", expected);
  } else {
    sqlite3_int64 actual = 0;
    int rc = sqlite3_step(statement);
    // Counting rows runs the statement to its end, while counting columns takes a single step. The
    // column count is read when a row came back, so a query without rows counts 0 columns.
    if (countRows) {
      for (; rc == SQLITE_ROW; rc = sqlite3_step(statement)) ++actual;
    } else if (rc == SQLITE_ROW) {
      actual = sqlite3_column_count(statement);
    }
    // *message stays null beside SQLITE_OK here, which leaves the text to whoever finalizes the
    // statement.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SQLITE_OK;
    *message = withActual(type, comparator, expected, actual, compareIntegers(actual, wanted));
  }
  return *message != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}

// The scale of a DECIMAL(p,s) declared type, or -1.
int decimalScale(const char* declared) {
  // The prefix has 8 characters. For "DECIMAL(10,2)" strtol stops at the comma, the second call
  // reads 2, and ")" must follow, white space aside. "DECIMAL(10)" has no comma and gives -1.
  if (declared == nullptr || sqlite3_strnicmp(declared, "decimal(", 8) != 0) return -1;
  char* end = nullptr;
  std::strtol(declared + 8, &end, 10);
  if (end == declared + 8 || *end != ',') return -1;
  const char* scaleText = end + 1;
  const long scale = std::strtol(scaleText, &end, 10);
  if (end == scaleText || scale < 0 || scale > kMaxDecimalScale) return -1;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  return *end == ')' ? static_cast<int>(scale) : -1;
}

constexpr const char* kSingle = "expected_single_value";

// Reads the current row, so a step must have returned SQLITE_ROW. NULL is tested for equality and
// inequality; an ordering comparator gets its own message whether or not the cell is NULL.
char* nullExpected(sqlite3_stmt* statement, const char* comparator) {
  const bool isNull = sqlite3_column_type(statement, 0) == SQLITE_NULL;
  if (std::strcmp(comparator, "==") == 0) {
    if (isNull) return sqlite3_mprintf("");
    return sqlite3_mprintf("Assertion failed: %s equal to NULL, got %s", kSingle, sqlite3_column_text(statement, 0));
  }
  if (std::strcmp(comparator, "!=") == 0) {
    return isNull ? sqlite3_mprintf("Assertion failed: %s not equal to NULL, got NULL", kSingle) : sqlite3_mprintf("");
  }
  return sqlite3_mprintf("%s is not a valid comparison for NULL values", comparator);
}

// "true", "t", "false", "f" in any case; "1" and "0" stay numbers.
bool booleanExpected(const char* expected, bool* value) {
  if (sqlite3_stricmp(expected, "true") == 0 || sqlite3_stricmp(expected, "t") == 0) {
    *value = true;
    return true;
  }
  if (sqlite3_stricmp(expected, "false") == 0 || sqlite3_stricmp(expected, "f") == 0) {
    *value = false;
    return true;
  }
  return false;
}

// The text "1" and the integer 1 count as true, and other texts and integers as false. Cells of
// other types are refused before the comparator is looked at.
char* booleanComparison(sqlite3_stmt* statement, const char* comparator, bool expected) {
  bool actual = false;
  const int type = sqlite3_column_type(statement, 0);
  if (type == SQLITE_TEXT) {
    actual = std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "1") == 0;
  } else if (type == SQLITE_INTEGER) {
    actual = sqlite3_column_int64(statement, 0) == 1;
  } else {
    return sqlite3_mprintf("Could not convert value to boolean: unexpected SQLite type %d", type);
  }
  const bool equal = std::strcmp(comparator, "==") == 0;
  if (!equal && std::strcmp(comparator, "!=") != 0) {
    return sqlite3_mprintf("%s is not a valid comparison for boolean values. Only '==' and '!=' are supported",
                           comparator);
  }
  // Passes when the agreement of the two values is what the comparator asks for: expected true and
  // actual false under "!=" compare false with false, a pass.
  if ((expected == actual) == equal) return sqlite3_mprintf("");
  return sqlite3_mprintf("Assertion failed: %s %s %s, got %s", kSingle, equal ? "equal to" : "not equal to",
                         expected ? "true" : "false", actual ? "true" : "false");
}

char* typedComparison(sqlite3_stmt* statement, const char* comparator, const char* expected) {
  // The cell's storage class, not the expected text, chooses the parsing: an integer cell 5
  // refuses "5.0", while a real cell 5.0 accepts "5".
  switch (sqlite3_column_type(statement, 0)) {
    case SQLITE_INTEGER: {
      const sqlite3_int64 cell = sqlite3_column_int64(statement, 0);
      sqlite3_int64 wanted = 0;
      if (!parseInteger(expected, &wanted)) {
        return sqlite3_mprintf("Could not compare non integer value '%s', with %lld", expected, cell);
      }
      return withActual(kSingle, comparator, expected, cell, compareIntegers(cell, wanted));
    }
    case SQLITE_FLOAT: {
      const double cell = sqlite3_column_double(statement, 0);
      double wanted = 0;
      if (!parseReal(expected, &wanted)) {
        return sqlite3_mprintf("Could not compare non float value '%s', with %f", expected, cell);
      }
      // The declared scale shapes the printed value only: 1.5 in a DECIMAL(10,2) column shows as
      // 1.50, while the sign comes from the unrounded cell.
      const int scale = decimalScale(sqlite3_column_decltype(statement, 0));
      char* actual = scale >= 0 ? sqlite3_mprintf("%.*f", scale, cell) : sqlite3_mprintf("%g", cell);
      if (actual == nullptr) return nullptr;
      const int sign = std::isnan(cell) || std::isnan(wanted) ? 0 : signOf(cell - wanted);
      char* message = testCompareMessage(kSingle, comparator, expected, actual, sign);
      sqlite3_free(actual);
      return message;
    }
    case SQLITE_TEXT: {
      const auto* cell = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      // Texts are ordered by their bytes, without the column's collation, so "a" is greater than
      // "B".
      return testCompareMessage(kSingle, comparator, expected, cell, signOf(std::strcmp(cell, expected)));
    }
    case SQLITE_BLOB:
      return sqlite3_mprintf("%s does not support BLOB values", kSingle);
    default:
      return sqlite3_mprintf("%s cannot compare a NULL value with '%s': NULL values are not supported", kSingle,
                             expected);
  }
}

int expectedSingleValue(sqlite3_stmt* statement, const char* comparator, const char* expected, char** message) {
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) {
    *message = sqlite3_mprintf("%s expects exactly one cell. Received 0 rows", kSingle);
    return *message != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  }
  if (rc != SQLITE_ROW) return SQLITE_OK;
  if (sqlite3_column_count(statement) > 1) {
    *message = sqlite3_mprintf("%s expects exactly one cell. Received multiple columns", kSingle);
    return *message != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  }
  bool wanted = false;
  if (expected == nullptr) {
    *message = nullExpected(statement, comparator);
  } else if (std::strcmp(expected, "1") != 0 && std::strcmp(expected, "0") != 0 && booleanExpected(expected, &wanted)) {
    *message = booleanComparison(statement, comparator, wanted);
  } else {
    *message = typedComparison(statement, comparator, expected);
  }
  if (*message == nullptr) return SQLITE_NOMEM;
  // This step waits until the message is built, because stepping invalidates the column text the
  // comparison read. One more row replaces the verdict, even a pass.
  rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    sqlite3_free(*message);
    *message = sqlite3_mprintf("%s expects exactly one cell. Received multiple rows", kSingle);
  }
  return *message != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}

}  // namespace

char* testCompareMessage(const char* type, const char* comparator, const char* expected, const char* actual, int sign) {
  for (const Comparator& known : kComparators) {
    if (std::strcmp(known.text, comparator) != 0) continue;
    if (known.holds(sign)) return sqlite3_mprintf("");
    return sqlite3_mprintf("Assertion failed: %s %s %s, got %s", type, known.phrase, expected, actual);
  }
  return sqlite3_mprintf("%s is not a valid comparison type", comparator);
}

int testAssert(sqlite3_stmt* statement, const char* type, const char* comparator, const char* expected,
               char** message) {
  *message = nullptr;
  if (std::strcmp(type, "expected_rows") == 0) {
    return expectedCount(statement, type, comparator, expected, true, message);
  }
  if (std::strcmp(type, "expected_columns") == 0) {
    return expectedCount(statement, type, comparator, expected, false, message);
  }
  // Type names are matched exactly, case included, and an unknown one is reported without stepping
  // the statement.
  if (std::strcmp(type, kSingle) == 0) return expectedSingleValue(statement, comparator, expected, message);
  *message = sqlite3_mprintf("%s is not a valid assertion type", type);
  return *message != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}
