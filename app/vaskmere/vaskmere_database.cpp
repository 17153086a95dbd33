/*
 * Runs SQL on one SQLite connection and turns result codes into thrown errors. Both ways of
 * opening finish by setting the busy wait. execute, query and commitOnce each prepare, step and
 * finalize through a local Statement. Errors are built while that statement and the connection are
 * still alive, because the engine's record goes with the statement and the message belongs to the
 * connection. commit wraps commitOnce in a retry loop, and version is a plain query.
 */
#include "app/vaskmere/vaskmere_database.h"

#include <string>
#include <utility>

#include "app/vaskmere/sync_error_record.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

// The node cache of a read-only connection, in KiB.
constexpr int kReadOnlyNodeCacheKiB = 512;

constexpr std::string_view kNoConnectionMessage = "unknown error";
// The end of every refusal of the engine's version-control procedures whose branch another
// connection moved first ("commit conflict: another connection committed to this branch. ...").
constexpr std::string_view kRetryableConflictEnd =
    "conflict: another connection committed to this branch. Please retry your transaction.";

// Owns one prepared statement for the length of one operation.
class Statement {
 public:
  Statement() = default;
  // Finalizing null does nothing, so empty and already finalized objects are fine. When an
  // operation throws, the error has been built before this runs.
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  // For sqlite3_prepare_v2 on an empty object; a statement already held would be overwritten and
  // leak.
  sqlite3_stmt **out() { return &statement_; }
  sqlite3_stmt *get() const { return statement_; }
  // Finalizes now and gives the finalize result.
  int finalize() { return sqlite3_finalize(std::exchange(statement_, nullptr)); }

 private:
  sqlite3_stmt *statement_ = nullptr;
};

// The text is fetched before its byte count, because fetching may convert the value and the count
// must describe the converted form. Callers rule out NULL first.
std::string columnText(sqlite3_stmt *statement, int column) {
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
  return document::utf8::repaired({text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))});
}

Vaskmere::Row rowOf(sqlite3_stmt *statement, int columnCount) {
  Vaskmere::Row row;
  row.reserve(static_cast<std::size_t>(columnCount));
  for (int column = 0; column < columnCount; ++column) {
    // SQLite converts numbers to text here. A null pointer marks SQL NULL, while an empty text
    // gives a valid pointer and stays a present, empty string.
    if (sqlite3_column_text(statement, column) == nullptr) {
      row.emplace_back(std::nullopt);
    } else {
      row.emplace_back(columnText(statement, column));
    }
  }
  return row;
}

}  // namespace

Vaskmere::Vaskmere(sqlite3 *handle) : handle_(handle) { waitWhenBusy(handle_); }

Vaskmere::Vaskmere(const std::string &path) {
  sqlite3 *opened = nullptr;
  const int result = sqlite3_open(path.c_str(), &opened);
  // A throwing constructor never reaches the destructor, so openFailure has to close the handle
  // itself.
  if (result != SQLITE_OK) throw openFailure(result, opened);
  handle_ = opened;
  waitWhenBusy(handle_);
}

std::unique_ptr<Vaskmere> Vaskmere::openReadOnly(const std::string &path) {
  sqlite3 *opened = nullptr;
  // There is no create flag, so a missing file is an error. SQLITE_OPEN_URI is what makes SQLite
  // decode the escapes and read the cache parameter.
  const int result = sqlite3_open_v2(readOnlyURI(path).c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (result != SQLITE_OK) throw openFailure(result, opened);
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<Vaskmere>(new Vaskmere(opened));
}

std::string Vaskmere::readOnlyURI(const std::string &path) {
  // "file://" keeps a path that begins with two slashes from reading as an authority; every byte but
  // the unreserved ones and "/" is percent-encoded, so "?", "#" and "%" stay part of the name.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (unreserved) {
      uri += c;
    } else {
      uri += '%';
      // Byte C3 gives C3 >> 4 = 12, "C", and C3 & 0F = 3, "3", so "%C3". The unsigned copy keeps
      // the index from going negative for bytes above 7F.
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0x0F];
    }
  }
  // Any "?" in the path has become "%3F", so this one starts the parameters.
  return uri + "?vaskmere_node_cache=" + std::to_string(kReadOnlyNodeCacheKiB);
}

bool Vaskmere::isWritable(const std::string &path) {
  sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
  int writable = 0;
  // A missing file layer or a failed check counts as not writable.
  return vfs != nullptr && vfs->xAccess(vfs, path.c_str(), SQLITE_ACCESS_READWRITE, &writable) == SQLITE_OK &&
         writable != 0;
}

void Vaskmere::waitWhenBusy(sqlite3 *handle) { sqlite3_busy_timeout(handle, kBusyTimeoutMilliseconds); }

bool Vaskmere::isRetryableConflict(std::string_view message) { return message.ends_with(kRetryableConflictEnd); }

Vaskmere::Error Vaskmere::openFailure(int result, sqlite3 *opened) {
  // Copied before the close, which frees the handle that owns the message. A null handle is fine
  // for both calls.
  const std::string message = messageOf(opened);
  sqlite3_close(opened);
  return Error(Error::Open{result, message});
}

Vaskmere::~Vaskmere() { sqlite3_close(handle_); }

void Vaskmere::close() {
  if (handle_ == nullptr) return;
  // sqlite3_close refuses while statements are open, where sqlite3_close_v2 would report success
  // and put off the real close. handle_ is cleared only on success.
  const int result = sqlite3_close(handle_);
  if (result != SQLITE_OK) throw Error(Error::Close{result, errorMessage()});
  handle_ = nullptr;
}

std::string Vaskmere::messageOf(sqlite3 *handle) {
  if (handle == nullptr) return std::string(kNoConnectionMessage);
  return document::utf8::repaired(sqlite3_errmsg(handle));
}

std::string Vaskmere::errorMessage() const { return messageOf(handle_); }

void Vaskmere::execute(std::string_view sql) {
  // SQLite refuses nothing on a missing connection: it would dereference it.
  if (handle_ == nullptr) throw Error(Error::Exec{std::string(kNoConnectionMessage)});
  // A string_view need not end in a zero byte, which SQLite and the loop below rely on.
  const std::string text(sql);
  const char *cursor = text.c_str();
  while (*cursor != '\0') {
    Statement statement;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(handle_, cursor, -1, statement.out(), &tail) != SQLITE_OK) {
      throw Error(Error::Exec{errorMessage()});
    }
    if (tail == nullptr) return;
    // Moves on before the empty-statement check; otherwise the stray ";" in "a; ; b" would be
    // prepared forever. For "SELECT 1; SELECT 2" the cursor now stands at " SELECT 2".
    cursor = tail;
    if (statement.get() == nullptr) continue;  // only whitespace or a comment
    int step = sqlite3_step(statement.get());
    while (step == SQLITE_ROW) step = sqlite3_step(statement.get());
    if (step != SQLITE_DONE) throw stepFailure(statement.get());
    // Finalized here so that its result can be reported; the destructor would drop it.
    if (statement.finalize() != SQLITE_OK) throw Error(Error::Exec{errorMessage()});
  }
}

Vaskmere::Error Vaskmere::stepFailure(sqlite3_stmt *statement) const {
  // The engine forgets a statement's sync record once the statement is finalized or reset.
  if (auto record = syncError(statement)) return Error(std::move(*record));
  return Error(Error::Exec{errorMessage()});
}

std::vector<Vaskmere::Row> Vaskmere::query(std::string_view sql) {
  if (handle_ == nullptr) throw Error(Error::Prepare{std::string(kNoConnectionMessage)});
  const std::string text(sql);
  Statement statement;
  // No tail is asked for, so text after the first statement is ignored.
  if (sqlite3_prepare_v2(handle_, text.c_str(), -1, statement.out(), nullptr) != SQLITE_OK) {
    throw Error(Error::Prepare{errorMessage()});
  }
  if (statement.get() == nullptr) return {};
  const int columnCount = sqlite3_column_count(statement.get());
  std::vector<Row> rows;
  int step = sqlite3_step(statement.get());
  for (; step == SQLITE_ROW; step = sqlite3_step(statement.get())) rows.push_back(rowOf(statement.get(), columnCount));
  // A failure midway discards the rows already collected. A statement without rows, such as an
  // INSERT, arrives here with SQLITE_DONE at once.
  if (step != SQLITE_DONE) throw stepFailure(statement.get());
  return rows;
}

std::optional<std::string> Vaskmere::commit(std::string_view message, bool all) {
  if (handle_ == nullptr) throw Error(Error::Prepare{std::string(kNoConnectionMessage)});
  const char *sql = all ? "SELECT vask_commit('-A', '-m', ?)" : "SELECT vask_commit('-m', ?)";
  const std::string text(message);
  for (int attempt = 1;; ++attempt) {
    try {
      return commitOnce(sql, text);
    } catch (const Error &error) {
      // A refused commit leaves the session, refs and working tables as they were: a new attempt
      // starts from the branch as the other connection left it.
      const auto *exec = std::get_if<Error::Exec>(&error.value());
      // With three attempts, conflicts on the first and second loop again and one on the third is
      // rethrown. Prepare and sync errors leave exec null and are rethrown at once.
      if (attempt == kCommitAttempts || exec == nullptr || !isRetryableConflict(exec->message)) throw;
    }
  }
}

std::optional<std::string> Vaskmere::commitOnce(const char *sql, const std::string &text) {
  Statement statement;
  if (sqlite3_prepare_v2(handle_, sql, -1, statement.out(), nullptr) != SQLITE_OK || statement.get() == nullptr) {
    throw Error(Error::Prepare{errorMessage()});
  }
  if (sqlite3_bind_text(statement.get(), 1, text.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
    throw Error(Error::Exec{errorMessage()});
  }
  if (sqlite3_step(statement.get()) != SQLITE_ROW) throw stepFailure(statement.get());
  std::optional<std::string> hash;
  // Copied before the next step, which invalidates SQLite's pointer.
  if (sqlite3_column_text(statement.get(), 0) != nullptr) hash = columnText(statement.get(), 0);
  // The statement is complete only at SQLITE_DONE, so an error raised while it finishes would go
  // unseen without this second step.
  if (sqlite3_step(statement.get()) != SQLITE_DONE) throw stepFailure(statement.get());
  return hash;
}

std::optional<std::string> Vaskmere::version() {
  const auto rows = query("SELECT vask_version()");
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  return rows.front().front();
}

std::optional<Vaskmere::SyncError> Vaskmere::syncError(sqlite3_stmt *statement) {
  if (statement == nullptr) return std::nullopt;
  sqlite3_vaskmere_sync_error record{};
  // Filled in before the call, on a record that is otherwise zeroed.
  record.size = kSyncErrorRecordSize;
  // Any result but OK counts as no record, and stepFailure then falls back to an exec error.
  if (sqlite3_vaskmere_sync_error_get(statement, &record) != SQLITE_OK) return std::nullopt;
  return syncErrorFromRecord(recordBytes(record));
}

}  // namespace pallimer
