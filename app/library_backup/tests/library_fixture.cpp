/*
 * Builds note libraries by running SQL through the SQLite C interface, and reads back what tests
 * compare. LibraryConnection carries the SQL; writeVersion2Library uses it to lay down the schema,
 * insert rows from noteRow and then record an engine commit. Errors are reported as test failures
 * on the spot, and the helpers mostly carry on afterwards, so a caller may still receive an empty
 * result.
 */
#include "library_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sqlite3.h>

#include <QFile>
#include <QProcess>

#include "document/semantic_document.h"
#include "document/semantic_document_codec.h"
#include "document/uuid.h"

namespace pallimer::testing {

// The value column has INTEGER affinity, which converts numeric text but does not refuse other
// text, so a test can store 'two' as the schema version.
const char* const kVersion2Schema =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL, archived_at TEXT);"
    "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT INTO app_metadata (key, value) VALUES ('schema_version', 2);";

// Notes hold plain text here, with neither a document nor an archive time.
const char* const kVersion1Schema =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT NOT NULL, created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL);"
    "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT INTO app_metadata (key, value) VALUES ('schema_version', 1);";

// SQLite takes the path as UTF-8. A failed open usually still yields a handle, which gives the
// message here and is closed by the destructor.
LibraryConnection::LibraryConnection(const QString& path) {
  const int result = sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  EXPECT_EQ(result, SQLITE_OK) << sqlite3_errmsg(db_);
}

LibraryConnection::~LibraryConnection() { sqlite3_close_v2(db_); }

// Execution stops at the first statement that fails; those before it keep their effect unless a
// transaction is open. The message is allocated by SQLite and must go back through sqlite3_free,
// which accepts null.
void LibraryConnection::exec(const std::string& sql) {
  char* error = nullptr;
  const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(result, SQLITE_OK) << (error ? error : "") << "\n" << sql;
  sqlite3_free(error);
}

// Steps the statement once, so later rows are not read. No row, an SQL NULL and a failed statement
// all give an empty string. After a failed prepare the statement is null, which finalize accepts.
std::string LibraryConnection::value(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  std::string result;
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
    result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return result;
}

// The message goes between the quotes as it stands, so it must not contain a single quote.
std::string LibraryConnection::commit(const std::string& message) {
  return value("SELECT vask_commit('-A', '-m', '" + message + "')");
}

std::string documentJSON(const std::string& text, const std::string& id) {
  const auto uuid = document::Uuid::parse(id);
  EXPECT_TRUE(uuid.has_value()) << id;
  const auto encoded = document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy(text, *uuid));
  EXPECT_TRUE(encoded.hasValue());
  return encoded.hasValue() ? encoded.value() : std::string();
}

std::string storedNoteID(int n) {
  // 36 characters and the terminating zero. Both ends hold n in padded upper-case hex: 100 gives
  // 00000064-0000-4000-8000-000000000064. The fixed width makes text order follow n.
  char text[37];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, n);
  return text;
}

// archivedAt is inserted as an SQL expression: NULL works bare, a time must bring its own quotes.
std::string noteRow(int n, const std::string& archivedAt) {
  const std::string id = storedNoteID(n);
  return "INSERT INTO notes (id, document, created_at, updated_at, archived_at) VALUES ('" + id + "', '" +
         documentJSON("note " + std::to_string(n), id) + "', '2024-05-06T07:08:09Z', '2024-05-06T07:08:09Z', " +
         archivedAt + ");";
}

// dir_ is declared before path_, so the folder exists when the path is formed. The file itself is
// not created here.
TemporaryLibrary::TemporaryLibrary(const QString& fileName) : path_(dir_.path() + "/" + fileName) {}

// The SQL transaction groups the inserts; the engine commit after it puts schema and notes into
// the history together. The connection closes on return, before a caller reads the file.
void writeVersion2Library(const QString& path, int count) {
  LibraryConnection library(path);
  library.exec(kVersion2Schema);
  library.exec("BEGIN");
  for (int n = 1; n <= count; ++n) library.exec(noteRow(n));
  library.exec("COMMIT");
  library.commit("notes");
}

std::string noteIDs(const QString& path) {
  LibraryConnection connection(path);
  // The inner query sets the order in which the ids are joined. An empty table gives an empty
  // string.
  return connection.value("SELECT group_concat(id) FROM (SELECT id FROM notes ORDER BY id)");
}

QCoro::Task<void> nothing() { co_return; }
QCoro::Task<bool> stillCurrent() { co_return true; }

std::string sha256sum(const QString& path) {
  QProcess process;
  process.start("sha256sum", {path});
  EXPECT_TRUE(process.waitForFinished(30000));
  // The first 64 characters are the hex digest; the file name after it is dropped.
  return process.readAllStandardOutput().left(64).toStdString();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A failed assertion leaves only this function; the calling test goes on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

}  // namespace pallimer::testing

namespace pallimer::testing {

void onlineBackup(const QString& live, const QString& destination) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  ASSERT_EQ(sqlite3_open_v2(live.toUtf8().constData(), &source, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_open_v2(destination.toUtf8().constData(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr),
            SQLITE_OK);
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  EXPECT_NE(backup, nullptr) << sqlite3_errmsg(target);
  if (backup != nullptr) {
    // -1 copies all remaining pages in one call, and success is SQLITE_DONE, not SQLITE_OK. Finish
    // releases the backup and has to come before both connections are closed.
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK) << sqlite3_errmsg(target);
  }
  sqlite3_close_v2(target);
  sqlite3_close_v2(source);
}

}  // namespace pallimer::testing
