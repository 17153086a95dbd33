/*
 * Looks for a legacy library in a folder, SQLite file first and JSON second, and returns its notes
 * with the name of the format, nothing if neither file exists, or throws.
 */
#include "app/note_store/legacy_import.h"

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/note_database/note_database.h"
#include "document/semantic_document_codec.h"
#include "platform/files/file_error.h"

namespace pallimer {

std::optional<LegacyNotes> importedLegacyNotes(const QString& folder) {
  const QString sqlitePath = QDir(folder).filePath(QStringLiteral("notes.sqlite3"));
  if (QFileInfo::exists(sqlitePath)) {
    auto notes = NoteDatabase::importLegacySQLite(sqlitePath.toStdString());
    // A malformed SQLite file ends the import here, even if a readable notes.json lies beside it.
    if (!notes) throw LegacyImportError(sqlitePath);
    return LegacyNotes{std::move(*notes), "SQLite"};
  }
  const QString jsonPath = QDir(folder).filePath(QStringLiteral("notes.json"));
  if (!QFileInfo::exists(jsonPath)) return std::nullopt;
  QFile file(jsonPath);
  if (!file.open(QIODevice::ReadOnly)) throw platform::FileError("open", jsonPath, errno);
  const QByteArray contents = file.readAll();
  // readAll returns whatever it got before an error, so a partial read is told from a complete one
  // only by asking the file.
  if (file.error() != QFileDevice::NoError) throw platform::FileError("read", jsonPath, errno);
  auto notes = document::SemanticDocumentCodec::decodeLegacyNotes(std::string_view(contents.constData(), contents.size()));
  if (!notes) throw LegacyImportError(jsonPath);
  return LegacyNotes{std::move(*notes), "JSON"};
}

}  // namespace pallimer
