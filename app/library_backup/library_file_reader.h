// One read-only connection of the engine's SQLite to a library file, for the validator: opened
// with SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX and extended result codes, with a node cache of
// half a megabyte (its reads take each node once), waiting for a busy library as every connection
// of the wrapper does, closed when the reader goes away. Every SQL failure is a
// LibraryValidationFailure diagnosed from its result code, with NoteDatabaseFailure's sqlite case
// (full code, the engine's message) as its cause.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

#include "app/library_backup/library_validation_failure.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pallimer {

class LibraryFileReader {
 public:
  // A column: its bytes, or nothing for NULL (numbers arrive as their text).
  using Column = std::optional<std::string_view>;
  using Row = std::vector<std::optional<std::string>>;

  // Throws: unknown without cause for a URL that is no file URL or a path holding a NUL byte,
  // else the SQL failure of the open, diagnosed by the system call's error when that names a cause,
  // as unknown when a folder or an empty file stands at the path.
  explicit LibraryFileReader(const QUrl& url);
  ~LibraryFileReader();
  LibraryFileReader(const LibraryFileReader&) = delete;
  LibraryFileReader& operator=(const LibraryFileReader&) = delete;

  // Runs the first statement of sql and returns every row.
  std::vector<Row> rows(std::string_view sql);
  // As rows, with each value that is not valid UTF-8 as nothing.
  std::vector<Row> strings(std::string_view sql);
  // Runs the first statement of sql and hands each row's columns to visit, without keeping them:
  // the views live until visit returns.
  void forEachRow(std::string_view sql, const std::function<void(const std::vector<Column>&)>& visit);
  // Runs sql, ignoring any failure (a rollback on the way out of a failure).
  void runIgnoringFailure(std::string_view sql);

  // Closes the connection; a failure to close is thrown as its SQL failure.
  void close();
  // Ends the statement running on the connection (from any thread): it fails with SQLITE_INTERRUPT.
  void interrupt();

  LibraryValidationFailure sqlFailure(int code) const;

 private:
  sqlite3_stmt* prepare(std::string_view sql);

  sqlite3* handle_ = nullptr;
};

}  // namespace pallimer
