/*
 * Runs SQL through a backend's table of SQLite functions and turns each result row into one text
 * line that can be compared. rows() is query() without the result code, and the two helpers that
 * read a plan and rewrite an UPDATE rest on rows(). A connection keeps one handle from constructor
 * to destructor; a failed open leaves it null, so isOpen() has to be checked before anything is
 * run.
 */
#include "sql_connection.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace versioned {
namespace {

constexpr int kSqliteRow = 100;
constexpr int kSqliteDone = 101;
constexpr int kSqliteInteger = 1;
constexpr int kSqliteFloat = 2;
constexpr int kSqliteBlob = 4;
constexpr int kSqliteNull = 5;

// Appends one value's text to the row's line; rows of large tables are built this way each step.
void appendValueText(std::string& line, const SqliteApi& api, SqlStmt* stmt, int column) {
  switch (api.column_type(stmt, column)) {
    case kSqliteNull:
      line += "NULL";
      return;
    case kSqliteInteger:
      line += std::to_string(api.column_int64(stmt, column));
      return;
    case kSqliteFloat: {
      char buffer[64];
      // 17 significant digits tell any two doubles apart: 0.1 prints as 0.10000000000000001, and a
      // difference in the last bit shows.
      std::snprintf(buffer, sizeof buffer, "%.17g", api.column_double(stmt, column));
      line += buffer;
      return;
    }
    case kSqliteBlob: {
      const auto* bytes = static_cast<const unsigned char*>(api.column_blob(stmt, column));
      const int length = api.column_bytes(stmt, column);
      static constexpr char kDigits[] = "0123456789abcdef";
      line.reserve(line.size() + static_cast<size_t>(length) * 2 + 3);
      line += "x'";
      for (int i = 0; i < length; ++i) {
        line += kDigits[bytes[i] >> 4];
        line += kDigits[bytes[i] & 15];
      }
      line += '\'';
      return;
    }
    // Text is appended by its byte length, so an embedded zero byte does not cut it short.
    default: {
      const auto* text = reinterpret_cast<const char*>(api.column_text(stmt, column));
      line += '\'';
      line.append(text, static_cast<size_t>(api.column_bytes(stmt, column)));
      line += '\'';
      return;
    }
  }
}

}  // namespace

SqlConnection::SqlConnection(const sqllogic::Backend& backend, const std::filesystem::path& path) : api_(*backend.api) {
  if (api_.open(backend.databaseName(path.string()).c_str(), &db_, backend.openFlags, nullptr) != kSqliteOk) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed; the
    // null keeps the destructor from closing it twice.
    api_.close(db_);
    db_ = nullptr;
  }
}

SqlConnection::~SqlConnection() { api_.close(db_); }

int SqlConnection::exec(const std::string& sql) { return api_.exec(db_, sql.c_str()); }

std::string SqlConnection::error() const { return api_.errmsg(db_); }

int SqlConnection::changes() const { return api_.changes(db_); }

std::vector<std::string> SqlConnection::rows(const std::string& sql) {
  std::vector<std::string> out;
  query(sql, out);
  return out;
}

int SqlConnection::query(const std::string& sql, std::vector<std::string>& out) {
  out.clear();
  SqlStmt* stmt = nullptr;
  int rc = api_.prepare(db_, sql.c_str(), -1, &stmt, nullptr);
  if (rc != kSqliteOk || stmt == nullptr) {
    out = {"error"};
    return rc;
  }
  while ((rc = api_.step(stmt)) == kSqliteRow) {
    std::string line;
    for (int c = 0; c < api_.column_count(stmt); ++c) {
      if (c > 0) line += '|';
      appendValueText(line, api_, stmt, c);
    }
    out.push_back(std::move(line));
  }
  // The step's code is the statement's; finalizing it again only repeats it.
  api_.finalize(stmt);
  if (rc != kSqliteDone) {
    // Rows read before the failure are dropped, so a partial result cannot pass for a complete
    // one.
    out = {"error"};
    return rc;
  }
  return kSqliteOk;
}

ScratchDir::ScratchDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test processes apart, the counter the folders within one;
  // leftovers of an earlier process with the same id are deleted first.
  path_ = std::filesystem::temp_directory_path() /
          ("versioned-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string fullScanIndex(SqlConnection& db, const std::string& statement) {
  const auto plan = db.rows("EXPLAIN QUERY PLAN " + statement);
  const size_t scan = plan.size() == 1 ? plan[0].find("SCAN ") : std::string::npos;
  const size_t index = scan == std::string::npos ? scan : plan[0].find(" INDEX ", scan);
  if (index == std::string::npos) return "";
  // 7 is the length of " INDEX "; in 'SCAN t0 USING COVERING INDEX u' the name then ends at the
  // closing quote that appendValueText() added.
  const size_t name = index + 7;
  const size_t end = plan[0].find_first_of("' ", name);
  return plan[0].substr(name, end == std::string::npos ? std::string::npos : end - name);
}

std::string onTestedScan(SqlConnection& tested, const std::string& sql) {
  const std::string verb = "UPDATE ";
  const size_t set = sql.find(" SET ");
  if (sql.compare(0, verb.size(), verb) != 0 || set == std::string::npos) return sql;
  // Searches and OR plans have no such tie; an automatic index may have no such name on the reference.
  const std::string index = fullScanIndex(tested, sql);
  if (index.empty() || index.rfind("sqlite_", 0) == 0) return sql;
  // UPDATE u SET c = c + 5, scanned through u_c, becomes UPDATE u INDEXED BY u_c SET c = c + 5.
  return sql.substr(0, set) + " INDEXED BY " + index + sql.substr(set);
}

}  // namespace versioned
