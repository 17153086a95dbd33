/*
 * Gives the note database tests their library files, raw SQL and sample notes. SQL for a versioned
 * library goes through a connection opened for that one call and given the fixture author, while
 * stock SQL goes through the plain SQLite API. Note ids come from small integers, so a test can
 * name the same note in SQL, in a rewrite and in an expected value.
 */
#include "library_fixture.h"

#include <sys/stat.h>

#include <QDir>
#include <cassert>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "document/internet_date_time.h"
#include "document/semantic_document.h"
#include "document/semantic_document_codec.h"

namespace pallimer::testing {

std::string LibraryFolder::path(std::string_view name) const {
  return folder_.filePath(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))).toStdString();
}

std::vector<std::string> LibraryFolder::entries() const {
  std::vector<std::string> names;
  // Hidden entries are listed so that leftover dot files show up in a test, while the folder's own
  // "." and ".." are left out.
  for (const QString& name : QDir(folder_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    names.push_back(name.toStdString());
  }
  return names;
}

FileState fileState(const std::string& path) {
  FileState state;
  struct stat info {};
  // A missing file gives the default state with exists false, so two states of missing files
  // compare equal.
  if (stat(path.c_str(), &info) != 0) return state;
  state.exists = true;
  state.modified = info.st_mtim;
  std::ifstream file(path, std::ios::binary);
  state.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return state;
}

namespace {
std::unique_ptr<Vaskmere> authoredConnection(const std::string& path) {
  auto db = std::make_unique<Vaskmere>(path);
  // The author is set on each new connection, since each call here opens its own.
  db->execute("SELECT vask_config('user.name', 'Fixture'); SELECT vask_config('user.email', 'fixture@localhost')");
  return db;
}
}  // namespace

void executeSQL(const std::string& path, std::string_view sql) { authoredConnection(path)->execute(sql); }

std::vector<Vaskmere::Row> querySQL(const std::string& path, std::string_view sql) {
  return authoredConnection(path)->query(sql);
}

void executeStockSQL(const std::string& path, std::string_view sql) {
  sqlite3* handle = nullptr;
  // The engine makes a new file an ordinary SQLite file when asked so in the URI.
  const std::string uri = "file:" + path + "?vaskmere_engine=sqlite";
  // SQLITE_OPEN_URI makes SQLite parse the "file:" string as a URI; without it the query part
  // could not select the engine.
  const int opened =
      sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  assert(opened == SQLITE_OK);
  const int result = sqlite3_exec(handle, std::string(sql).c_str(), nullptr, nullptr, nullptr);
  assert(result == SQLITE_OK);
  (void)opened, (void)result;
  sqlite3_close(handle);
}

void rewriteNote(const std::string& path, int n, int times, std::size_t bytes) {
  const auto db = authoredConnection(path);
  const document::Uuid id = noteID(n);
  for (int time = 0; time < times; ++time) {
    // The leading counter makes each text differ from the one before: with times 100 and bytes
    // 100000 they run from "0xxx…" to "99xxx…", 100001 or 100002 characters long.
    const std::string text = std::to_string(time) + std::string(bytes, 'x');
    const auto document = document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy(text, id));
    assert(document);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db->handle(), "UPDATE notes SET document = ?1, updated_at = ?2 WHERE id = ?3", -1, &statement,
                       nullptr);
    sqlite3_bind_text(statement, 1, document->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, "2024-05-07T07:08:09Z", -1, SQLITE_STATIC);
    // SQLITE_TRANSIENT has SQLite copy the id at once, because the string from upperText is gone
    // when this statement ends; the literal time above outlives the call and needs no copy.
    sqlite3_bind_text(statement, 3, id.upperText().c_str(), -1, SQLITE_TRANSIENT);
    const int stepped = sqlite3_step(statement);
    assert(stepped == SQLITE_DONE);
    (void)stepped;
    sqlite3_finalize(statement);
  }
  // The commit comes after the loop, so it records just the last text.
  db->commit("Rewrite note " + std::to_string(n), true);
}

document::NoteTime at(std::string_view internetDateTime) {
  const auto time = document::parseInternetDateTime(internetDateTime);
  assert(time);
  return document::NoteTime(*time);
}

document::Uuid noteID(int n) {
  // The prefix takes 24 characters and the padded number 12, which with the terminator makes 37: n
  // = 7 ends in 000000000007.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
  return *document::Uuid::parse(text);
}

document::Note textNote(int n, std::string_view text, std::string_view created, std::string_view updated) {
  const document::Uuid id = noteID(n);
  return document::Note{id, document::SemanticDocument::legacy(text, id), at(created), at(updated)};
}

}  // namespace pallimer::testing
