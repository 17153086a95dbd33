// One connection of a script backend to a named file, with the few calls the tests need: run
// statements, and read a query's rows as text lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sql_logic.h"

namespace versioned {

constexpr int kSqliteOk = 0;
constexpr int kSqliteBusy = 5;

class SqlConnection {
 public:
  SqlConnection(const sqllogic::Backend& backend, const std::filesystem::path& path);
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  bool isOpen() const { return db_ != nullptr; }
  // The result code of the statements' run; the message is in error().
  int exec(const std::string& sql);
  std::string error() const;
  // Every row of the query, one line per row with values separated by '|' (NULL as "NULL",
  // reals in full precision, blobs in hex). A failing query gives one line "error".
  std::vector<std::string> rows(const std::string& sql);
  // One statement's result code, its rows (as rows() gives them) left in out.
  int query(const std::string& sql, std::vector<std::string>& out);
  int changes() const;

 private:
  const SqliteApi& api_;
  SqlDb* db_ = nullptr;
};

// The index through which the statement's plan scans its one table in full ("SCAN t0 USING
// COVERING INDEX u" gives "u"); empty for any other plan (a table scan, searches, several steps).
std::string fullScanIndex(SqlConnection& db, const std::string& statement);

// A multi-row UPDATE checks UNIQUE constraints row by row, so whether it fails depends on the order
// it visits the rows in. A versioned file may scan another of two equally cheap indexes than a
// stock file (its schema rows are stored in a fixed order, not in creation order): the statement
// the reference runs instead, an UPDATE over the index the tested file scans, so that both answer
// for the same order.
std::string onTestedScan(SqlConnection& tested, const std::string& sql);

// A fresh, empty folder under the temporary directory, removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag);
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace versioned

// Skips the current test when the backend does not serve the kind of file it names.
#define SKIP_UNLESS_AVAILABLE(backend)                            \
  do {                                                            \
    std::string why_;                                             \
    if (!sqllogic::backendAvailable((backend), why_)) GTEST_SKIP() << why_; \
  } while (0)
