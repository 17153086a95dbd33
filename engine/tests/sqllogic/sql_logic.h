// SQL scripts in the sqllogictest format, run against one SQLite library and one database file.
//
// A script is a list of records separated by blank lines; lines starting with '#' are comments.
//   statement ok | statement error      followed by one SQL statement
//   query <types> <sort> [label]        followed by the SQL, a "----" line and the expected values
//   hash-threshold <n>                  results with more than n values compare by MD5
//   skipif <engine> / onlyif <engine>   conditions on the next record; this runner is "sqlite",
//                                       and "versioned" too when it runs on a versioned file
//   halt                                stops the script
//   reopen                              closes the database and opens the same file again
// Types: one letter per column, I integer, R real (printed with three decimals), T text. Sort:
// nosort, rowsort (rows), valuesort (all values). NULL prints as "NULL", empty text as
// "(empty)", control and non-ASCII characters of text as '@'.
#pragma once

#include <string>
#include <vector>

#include "sqlite_api.h"

namespace sqllogic {

enum class RecordKind { StatementOk, StatementError, Query, HashThreshold, Halt, Reopen };

struct Record {
  RecordKind kind = RecordKind::StatementOk;
  int line = 0;  // where the record starts, 1-based
  std::vector<std::string> conditions;  // "skipif x" / "onlyif x" lines, as written
  std::string sql;
  std::string types;  // queries
  std::string sort;  // queries: nosort, rowsort, valuesort
  std::string label;  // queries, may be empty
  std::vector<std::string> expected;  // queries: values, or one "<n> values hashing to <md5>" line
  bool hasExpected = false;  // queries: a "----" line was present
  int threshold = 0;  // hash-threshold
};

struct Script {
  std::string name;
  std::vector<Record> records;
};

// Parses script text; unknown record heads are errors (message names the line).
bool parseScript(const std::string& name, const std::string& text, Script& script, std::string& error);
bool loadScript(const std::string& path, Script& script, std::string& error);

// What one record did: "ok", "error", or the query's result lines as the script would give them.
struct Outcome {
  int line = 0;
  std::vector<std::string> lines;
  bool stepFailed = false;  // a query's rows ended in an error
  bool operator==(const Outcome&) const = default;
};

struct Failure {
  int line = 0;
  std::string message;
};

struct RunResult {
  std::vector<Outcome> outcomes;
  std::vector<Failure> failures;  // records whose outcome differs from what the script expects
  int recordsRun = 0;
};

// Where a script runs: a library and how to open a fresh database file with it.
struct Backend {
  std::string name;
  const SqliteApi* api = nullptr;
  // Builds the name to open from a file path; flags are passed to open.
  std::string (*databaseName)(const std::string& path) = nullptr;
  int openFlags = 0;
};

// Stock SQLite files through the engine's library.
Backend engineStockBackend();
// Versioned files through the engine's library.
Backend engineVersionedBackend();
// Stock SQLite files through the unpatched reference library.
Backend referenceBackend();

// Whether the backend really serves the kind of file it names: false for the versioned backend
// while the engine opens every new file as a stock file. Sets why when false.
bool backendAvailable(const Backend& backend, std::string& why);

// Runs the script on a fresh database file in a temporary folder, removed afterwards.
RunResult runScript(const Script& script, const Backend& backend);

// Lines of the script with every query's expected results replaced by what the run gave.
std::string completeScript(const std::string& text, const Script& script, const RunResult& run);

// Differences between two runs of the same script, one message per differing record.
std::vector<Failure> compareRuns(const RunResult& a, const RunResult& b);

}  // namespace sqllogic
