// Small notes libraries in a temporary folder for the coordinator's tests: made with the note
// database, a few rows written by SQL and committed, read back as sorted rows.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QUrl>

#include "app/note_database/note_database.h"
#include "document/semantic_document.h"
#include "document/semantic_document_codec.h"
#include "document/uuid.h"
#include "app/vaskmere/vaskmere_database.h"

namespace pallimer::testing {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "account-database-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path_); }
  TemporaryFolder(const TemporaryFolder&) = delete;

  std::filesystem::path path(const std::string& relative = {}) const { return relative.empty() ? path_ : path_ / relative; }
  QUrl url(const std::string& relative) const { return QUrl::fromLocalFile(QString::fromStdString(path(relative).string())); }

 private:
  std::filesystem::path path_;
};

inline std::string pathOf(const QUrl& url) { return url.toLocalFile().toStdString(); }

// A notes library at url holding one committed note per id , its text the id (an upper-case UUID for libraries a note store opens).
inline void makeLibrary(const QUrl& url, const std::vector<std::string>& ids) {
  std::filesystem::create_directories(std::filesystem::path(pathOf(url)).parent_path());
  NoteDatabase database(pathOf(url));
  for (const std::string& id : ids) {
    const document::Uuid uuid = document::Uuid::parse(id).value_or(document::Uuid{});
    const std::string stored = *document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy(id, uuid));
    database.db().execute("INSERT INTO notes (id, document, created_at, updated_at) VALUES ('" + id + "', '" + stored +
                          "', '2026-01-01T00:00:00Z', '2026-01-02T00:00:00Z')");
  }
  database.commitIfChanged("Notes " + std::to_string(ids.size()));
}

inline std::vector<Vaskmere::Row> query(const QUrl& url, const std::string& sql) {
  Vaskmere handle(pathOf(url));
  return handle.query(sql);
}

inline std::vector<Vaskmere::Row> noteRows(const QUrl& url) {
  return query(url, "SELECT id, document, created_at, updated_at, archived_at FROM notes ORDER BY id");
}

inline std::vector<std::string> remoteNames(const QUrl& url) {
  std::vector<std::string> names;
  for (const Vaskmere::Row& row : query(url, "SELECT name FROM vask_remotes ORDER BY name")) names.push_back(*row.at(0));
  return names;
}

inline void addRemote(const QUrl& url, const std::string& name, const std::string& address) {
  Vaskmere handle(pathOf(url));
  handle.execute("SELECT vask_remote('add', '" + name + "', '" + address + "')");
}

}  // namespace pallimer::testing
