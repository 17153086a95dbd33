// The one road of every note-database statement: prepare, bind texts, read each cell's bytes,
// finalize; failures become NoteDatabase::Failure with the connection's extended code.
#include <utility>

#include "app/note_database/note_database.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

// SQLite's own answer for a missing connection would be a misuse; the connection is not asked.
constexpr int kNoConnectionCode = SQLITE_MISUSE;

class PreparedStatement {
 public:
  PreparedStatement() = default;
  ~PreparedStatement() { sqlite3_finalize(statement_); }
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  sqlite3_stmt** out() { return &statement_; }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

NoteDatabase::Failure connectionFailure(const Vaskmere& db, int code) {
  return NoteDatabase::Failure::Sqlite{code, db.errorMessage()};
}

NoteDatabase::Row rowOf(sqlite3_stmt* statement, int columnCount) {
  NoteDatabase::Row row;
  row.reserve(static_cast<std::size_t>(columnCount));
  for (int column = 0; column < columnCount; ++column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
      row.emplace_back(std::nullopt);
      continue;
    }
    // Bytes first, then the pointer: asking for the length may convert the value.
    const int length = sqlite3_column_bytes(statement, column);
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    row.emplace_back(bytes == nullptr || length == 0 ? std::string() : std::string(bytes, length));
  }
  return row;
}

// The connection's handle; SQLite refuses nothing on a missing one, it would dereference it.
sqlite3* openHandle(const Vaskmere& db) {
  if (db.handle() == nullptr) throw NoteDatabase::Failure(NoteDatabase::Failure::Sqlite{kNoConnectionCode, db.errorMessage()});
  return db.handle();
}

// Cells read as text: absent for NULL and for bytes that are not UTF-8.
void keepOnlyText(std::vector<NoteDatabase::Row>& rows) {
  for (auto& row : rows) {
    for (auto& cell : row) {
      if (cell && !document::utf8::isValid(*cell)) cell.reset();
    }
  }
}

}  // namespace

void NoteDatabase::forEachRowBound(Vaskmere& db, std::string_view sql, const std::vector<Binding>& bindings,
                                   const std::function<void(Row&&)>& visit) {
  sqlite3* handle = openHandle(db);
  const std::string text(sql);
  PreparedStatement statement;
  if (sqlite3_prepare_v2(handle, text.c_str(), -1, statement.out(), nullptr) != SQLITE_OK ||
      statement.get() == nullptr) {
    throw connectionFailure(db, sqlite3_extended_errcode(handle));
  }
  stepBound(db, statement.get(), bindings, visit);
}

void NoteDatabase::stepBound(Vaskmere& db, sqlite3_stmt* statement, const std::vector<Binding>& bindings,
                             const std::function<void(Row&&)>& visit) {
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const int parameter = static_cast<int>(i) + 1;
    const int result = bindings[i] ? sqlite3_bind_text64(statement, parameter, bindings[i]->data(),
                                                         bindings[i]->size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                                   : sqlite3_bind_null(statement, parameter);
    if (result != SQLITE_OK) throw connectionFailure(db, result);
  }
  const int columnCount = sqlite3_column_count(statement);
  int step = sqlite3_step(statement);
  for (; step == SQLITE_ROW; step = sqlite3_step(statement)) visit(rowOf(statement, columnCount));
  if (step != SQLITE_DONE) {
    if (auto record = Vaskmere::syncError(statement)) throw Failure(std::move(*record));
    throw connectionFailure(db, sqlite3_extended_errcode(db.handle()));
  }
}

std::vector<NoteDatabase::Row> NoteDatabase::runBound(Vaskmere& db, std::string_view sql,
                                                      const std::vector<Binding>& bindings) {
  std::vector<Row> rows;
  forEachRowBound(db, sql, bindings, [&](Row&& row) { rows.push_back(std::move(row)); });
  return rows;
}

std::vector<NoteDatabase::Row> NoteDatabase::runData(std::string_view sql, const std::vector<std::string>& texts) {
  return runBound(*db_, sql, std::vector<Binding>(texts.begin(), texts.end()));
}

std::vector<NoteDatabase::Row> NoteDatabase::run(std::string_view sql, const std::vector<std::string>& texts) {
  auto rows = runData(sql, texts);
  keepOnlyText(rows);
  return rows;
}

std::vector<NoteDatabase::Row> NoteDatabase::runKept(std::string_view sql) {
  sqlite3* handle = openHandle(*db_);
  sqlite3_stmt* statement = kept_.statement(handle, sql);
  if (statement == nullptr) throw connectionFailure(*db_, sqlite3_extended_errcode(handle));
  // Reset on every way out, so that it holds no read of the database between its runs.
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> resetting(statement, sqlite3_reset);
  std::vector<Row> rows;
  stepBound(*db_, statement, {}, [&](Row&& row) { rows.push_back(std::move(row)); });
  keepOnlyText(rows);
  return rows;
}

Vaskmere& NoteDatabase::db() {
  kept_.release();
  return *db_;
}

bool NoteDatabase::isInsideTransaction() const {
  return db_->handle() != nullptr && sqlite3_get_autocommit(db_->handle()) == 0;
}

void NoteDatabase::inWriteTransaction(const std::function<void()>& body) {
  run("BEGIN IMMEDIATE");
  try {
    body();
    if (isInsideTransaction()) run("COMMIT");
  } catch (...) {
    try {
      run("ROLLBACK");
    } catch (...) {
      // The first error is the one worth reporting.
    }
    throw;
  }
}

}  // namespace pallimer
