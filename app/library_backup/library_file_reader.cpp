/*
 * Reads a library file through a read-only SQLite connection and reports SQLite's failures as
 * LibraryValidationFailure, a diagnosis together with the code and message behind it. The
 * constructor opens the connection or throws. Queries then run through prepare and forEachRow, on
 * which rows, strings and runIgnoringFailure are built. sqlFailure reads the connection's latest
 * error, so it has to be called before anything else uses or closes the handle.
 */
#include "app/library_backup/library_file_reader.h"

#include <memory>
#include <system_error>

#include <QFileInfo>
#include <sqlite3.h>

#include "app/vaskmere/vaskmere_database.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

// Finalizes the statement on every way out, including a throwing visitor. A statement left open
// would make sqlite3_close fail as busy.
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// NULL becomes nullopt while an empty value becomes an empty view, so the two stay distinct. The
// type is asked first because reading the bytes may convert the value: an integer 42 arrives as
// the text "42". The view points into SQLite's memory and dies at the next step or at finalizing.
LibraryFileReader::Column columnBytes(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  const void* blob = sqlite3_column_blob(statement, column);
  const int length = sqlite3_column_bytes(statement, column);
  if (blob == nullptr || length == 0) return std::string_view();
  return std::string_view(static_cast<const char*>(blob), static_cast<std::size_t>(length));
}

// The engine reports most failed opens as "cannot open" whatever stopped it. The system call's own
// error says more when it names a cause (no permission, no space); a folder or an empty file at the
// path holds no library at all; anything else keeps the diagnosis of the result code.
LibraryFailureDiagnosis openFailureDiagnosis(sqlite3* handle, int code, const QString& path) {
  if (const int systemError = handle != nullptr ? sqlite3_system_errno(handle) : 0; systemError != 0) {
    const LibraryFailureDiagnosis platform =
        LibraryFailureDiagnosis::classify(std::make_exception_ptr(std::system_error(systemError, std::generic_category())));
    // A missing file gives ENOENT, which classifies as unknown and so goes on to the checks below.
    // It is neither a folder nor an empty file, and SQLITE_CANTOPEN then makes it operational(io).
    if (platform != LibraryFailureDiagnosis::unknown()) return platform;
  }
  const QFileInfo file(path);
  if (file.isDir() || (file.isFile() && file.size() == 0)) return LibraryFailureDiagnosis::unknown();
  return LibraryFailureDiagnosis::sqlite(code);
}

}  // namespace

LibraryFileReader::LibraryFileReader(const QUrl& url) {
  if (!url.isLocalFile()) throw LibraryValidationFailure(LibraryFailureDiagnosis::unknown());
  const QByteArray path = url.toLocalFile().toUtf8();
  // SQLite takes an empty name as a request for a temporary database, and no file name can contain
  // a NUL byte.
  if (path.isEmpty() || path.contains('\0')) throw LibraryValidationFailure(LibraryFailureDiagnosis::unknown());
  const int result = sqlite3_open_v2(Vaskmere::readOnlyURI(path.toStdString()).c_str(), &handle_,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI, nullptr);
  if (result != SQLITE_OK) {
    const LibraryValidationFailure sql = sqlFailure(result);
    // Both the diagnosis and the cause are taken while the handle is open, since closing it
    // discards the error and its message.
    const LibraryValidationFailure failure(openFailureDiagnosis(handle_, result, url.toLocalFile()), sql.cause());
    // A failed open usually still hands back a handle, and the destructor does not run for a
    // constructor that throws, so it is released here.
    sqlite3_close(handle_);
    handle_ = nullptr;
    throw failure;
  }
  sqlite3_extended_result_codes(handle_, 1);
  Vaskmere::waitWhenBusy(handle_);
}

LibraryFileReader::~LibraryFileReader() { sqlite3_close(handle_); }

// A query in progress then ends with SQLITE_INTERRUPT, which is diagnosed as
// operational(cancelled). The handle must still be open, so this must not overlap with or follow
// close.
void LibraryFileReader::interrupt() { sqlite3_interrupt(handle_); }

LibraryValidationFailure LibraryFileReader::sqlFailure(int code) const {
  std::string message = "database unavailable";
  if (handle_ != nullptr) {
    // The connection's extended code is more precise than the one passed in. Zero means it has
    // recorded no error, and the caller's code stands.
    if (const int extended = sqlite3_extended_errcode(handle_); extended != 0) code = extended;
    message = sqlite3_errmsg(handle_);
  }
  return LibraryValidationFailure(LibraryFailureDiagnosis::sqlite(code),
                                  NoteDatabaseFailure(NoteDatabaseFailure::Sqlite{code, std::move(message)}));
}

sqlite3_stmt* LibraryFileReader::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed, so sql needs no terminating NUL. Only its first statement is compiled.
  // The caller owns the result and must finalize it.
  const int result = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  // Text without a statement, such as a lone comment, succeeds with a null statement and is
  // refused too.
  if (result != SQLITE_OK || statement == nullptr) {
    sqlite3_finalize(statement);
    throw sqlFailure(result);
  }
  return statement;
}

void LibraryFileReader::forEachRow(std::string_view sql, const std::function<void(const std::vector<Column>&)>& visit) {
  const Statement statement(prepare(sql));
  const int count = sqlite3_column_count(statement.get());
  std::vector<Column> columns(static_cast<std::size_t>(count));
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    // The same vector is refilled for each row, so a visitor must copy whatever it wants to keep.
    for (int i = 0; i < count; ++i) columns[static_cast<std::size_t>(i)] = columnBytes(statement.get(), i);
    visit(columns);
  }
  if (result != SQLITE_DONE) throw sqlFailure(result);
}

std::vector<LibraryFileReader::Row> LibraryFileReader::rows(std::string_view sql) {
  std::vector<Row> rows;
  forEachRow(sql, [&](const std::vector<Column>& columns) {
    Row& row = rows.emplace_back();
    for (const Column& column : columns) row.push_back(column ? std::optional<std::string>(*column) : std::nullopt);
  });
  return rows;
}

std::vector<LibraryFileReader::Row> LibraryFileReader::strings(std::string_view sql) {
  std::vector<Row> result = rows(sql);
  for (Row& row : result) {
    for (auto& value : row) {
      // Invalid UTF-8 becomes nullopt in its place, so columns keep their positions, but the
      // caller cannot tell it from a stored NULL.
      if (value && !document::utf8::isValid(*value)) value.reset();
    }
  }
  return result;
}

void LibraryFileReader::runIgnoringFailure(std::string_view sql) {
  try {
    // Fetching the rows runs the statement to its end. Only validation failures are swallowed;
    // others, such as running out of memory, pass through.
    rows(sql);
  } catch (const LibraryValidationFailure&) {
  }
}

void LibraryFileReader::close() {
  const int result = sqlite3_close(handle_);
  // On failure the connection remains open and handle_ is kept, so the message can be read and the
  // destructor tries again. After success handle_ is null, which sqlite3_close accepts as a no-op.
  if (result != SQLITE_OK) throw sqlFailure(result);
  handle_ = nullptr;
}

}  // namespace pallimer
