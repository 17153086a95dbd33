// One connection to a database file of the storage engine, the application's only door to it: a
// small synchronous surface over SQLite's interface. No lock of its own: one thread at a time uses
// a connection (the note database's worker serialises it). Every prepared statement is finalized
// within the operation that prepared it.
//
// Other connections of the process (readers, backups, the validator) hold the engine's lock file
// for a moment now and then: every connection waits for it through SQLite's busy handler, for at
// most kBusyTimeoutMilliseconds, before a statement fails busy. A commit that the engine refuses
// because another connection moved the branch first is tried again, kCommitAttempts times in all.
//
// Messages are taken from the connection (sqlite3_errmsg, invalid UTF-8 replaced by U+FFFD), or
// are "unknown error" when there is no connection. After close() every statement operation fails
// with that text without calling SQLite, which would dereference the missing handle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/vaskmere/http_header_provider.h"
#include "app/vaskmere/vaskmere_error.h"
#include "app/vaskmere/vaskmere_sync_error.h"
#include "sqlite3.h"
#include <vaskmere.h>  // the engine's, not the wrapper's header of that name

namespace pallimer {

class Vaskmere {
 public:
  using Error = VaskmereError;
  using SyncError = VaskmereSyncError;
  using SyncErrorCategory = VaskmereSyncErrorCategory;
  using SyncOperation = VaskmereSyncOperation;
  using SyncPhase = VaskmereSyncPhase;
  using SyncPublication = VaskmereSyncPublication;
  using HTTPHeader = VaskmereHTTPHeader;
  using HTTPHeaderRequest = VaskmereHTTPHeaderRequest;
  using HTTPHeaderProvider = VaskmereHTTPHeaderProvider;
  using HTTPHeaderProviderRegistrationError = VaskmereHTTPHeaderProviderRegistrationError;
  // One result row: each column's text, absent for NULL.
  using Row = std::vector<std::optional<std::string>>;

  static constexpr int kBusyTimeoutMilliseconds = 5000;
  static constexpr int kCommitAttempts = 3;

  // sqlite3_open: read-write, creating the file when it is missing. Fails with Error::Open.
  explicit Vaskmere(const std::string &path);
  // Opens an existing file read-only: checking or reading a file never creates or changes it.
  static std::unique_ptr<Vaskmere> openReadOnly(const std::string &path);
  // The SQLite URI (for SQLITE_OPEN_URI) under which openReadOnly opens path: a check or a read reads
  // each node of the file about once, so the connection keeps a node cache of 512 KiB (the path of
  // a scan and then some) instead of the engine's default, which grows with the file to tens of
  // megabytes; a larger one only keeps chunk buffers longer.
  static std::string readOnlyURI(const std::string &path);
  // Whether the engine's file layer would let this process write the file at path; changes nothing.
  // SQLite opens a file that it may not write read-only without a word.
  static bool isWritable(const std::string &path);
  // Closes the connection, ignoring the result.
  ~Vaskmere();
  Vaskmere(const Vaskmere &) = delete;
  Vaskmere &operator=(const Vaskmere &) = delete;

  // Absent after a successful close(); for callers that drive SQLite themselves on this
  // connection (bindings, online backup, tracing).
  sqlite3 *handle() const { return handle_; }

  // Does nothing when already closed; on failure (SQLITE_BUSY with statements still open) the
  // connection stays open and usable.
  void close();
  // Every statement of the text in turn; rows are discarded. The statements before a failing one
  // stay executed. Fails with exec (a failed prepare too) or sync.
  void execute(std::string_view sql);
  // The rows of the text's first statement. Fails with prepare, exec or sync.
  std::vector<Row> query(std::string_view sql);
  // vask_commit of every pending change ("-A" when all) under the message, which is bound and
  // needs no escaping; the new commit's hash. A refusal the engine asks to retry is retried.
  std::optional<std::string> commit(std::string_view message, bool all);
  // vask_version(); absent when it gives no value.
  std::optional<std::string> version();

  // The sync-error record the engine keeps for a failed statement, if any. Read it before the
  // statement is finalized or reset: the engine forgets it then.
  static std::optional<SyncError> syncError(sqlite3_stmt *statement);

  // The head commit of the branch on the HTTP(S) remote at the URL, without a database; absent when
  // the remote has no such branch. Blocks the calling thread for the whole exchange. Fails with
  // exec("invalid remote head arguments") when the URL or branch holds a zero byte, and with sync
  // for every failure of the engine (its own refusals of the arguments included).
  static std::optional<std::string> remoteHead(std::string_view url, std::string_view branch,
                                               std::int32_t timeoutMilliseconds);
  // Installs the process's one header provider; do it once, before the first synchronisation.
  static void registerHTTPHeaderProvider(HTTPHeaderProvider provider) {
    registerVaskmereHTTPHeaderProvider(std::move(provider));
  }

  // The connection's current message, or "unknown error" without one.
  std::string errorMessage() const;

  // Gives a connection the wait every wrapper connection has; for the few that the application
  // must open with flags of their own (the validator's reader, a snapshot's destination).
  static void waitWhenBusy(sqlite3 *handle);
  // Whether an engine message is one of its refusals that a new attempt may get past: another
  // connection committed to the branch first.
  static bool isRetryableConflict(std::string_view message);

 private:
  explicit Vaskmere(sqlite3 *handle);
  static Error openFailure(int result, sqlite3 *opened);
  static std::string messageOf(sqlite3 *handle);
  Error stepFailure(sqlite3_stmt *statement) const;
  std::optional<std::string> commitOnce(const char *sql, const std::string &message);

  sqlite3 *handle_ = nullptr;
};

}  // namespace pallimer
