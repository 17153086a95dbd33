// One part of the application's validation at start per process, for bench/cold_walk.sh, on a notes
// library as the application keeps it:
//   cold_walk_driver <walk|rows|beside|read> <library>
// walk runs PRAGMA integrity_check (the walk over the whole history), rows reads every column of
// every note (the row check's read), beside runs both at once on two threads as the application's
// validator does, each on a read-only connection of its own opened as the application opens them
// (`Vaskmere::readOnlyURI`). read reads the file once in 64 KiB pieces: what the walk is held to.
// Prints the microseconds from the first open to the end of the last close.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/vaskmere/vaskmere_database.h"

namespace {

constexpr size_t kReadPiece = 65536;

// Runs the statement on a read-only connection of its own; "" when every row came back, else why not.
// The first column of the first row goes to *first.
std::string query(const std::string& path, const char* sql, std::string* first) {
  sqlite3* db = nullptr;
  const std::string uri = pallimer::Vaskmere::readOnlyURI(path);
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return why;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  int64_t bytes = 0;
  while (stmt != nullptr && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) bytes += sqlite3_column_bytes(stmt, c);
    if (first->empty()) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      *first = text != nullptr ? reinterpret_cast<const char*>(text) : "null";
    }
  }
  std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (why.empty() && bytes == 0) why = "no rows";
  return why;
}

std::string walk(const std::string& path) {
  std::string first;
  std::string why = query(path, "PRAGMA integrity_check", &first);
  if (why.empty() && first != "ok") why = "integrity_check: " + first;
  return why;
}

std::string rows(const std::string& path) {
  std::string first;
  return query(path, "SELECT id, document, created_at, updated_at, archived_at FROM notes", &first);
}

std::string readOnce(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "cannot open " + path;
  std::vector<char> piece(kReadPiece);
  off_t offset = 0;
  ssize_t got;
  while ((got = pread(fd, piece.data(), piece.size(), offset)) > 0) offset += got;
  close(fd);
  return got == 0 ? "" : "read error";
}

std::string beside(const std::string& path) {
  std::string walked;
  std::thread walker([&] { walked = walk(path); });
  std::string read = rows(path);
  walker.join();
  return walked.empty() ? read : walked;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <walk|rows|beside|read> <library>\n", argv[0]);
    return 2;
  }
  const std::string_view name = argv[1];
  const std::string path = argv[2];
  const auto start = std::chrono::steady_clock::now();
  std::string why;
  if (name == "walk") {
    why = walk(path);
  } else if (name == "rows") {
    why = rows(path);
  } else if (name == "beside") {
    why = beside(path);
  } else if (name == "read") {
    why = readOnce(path);
  } else {
    std::fprintf(stderr, "%s: unknown workload %s\n", argv[0], argv[1]);
    return 2;
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  if (!why.empty()) {
    std::fprintf(stderr, "%s failed: %s\n", argv[1], why.c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(micros.count()));
  return 0;
}
