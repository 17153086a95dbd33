/*
 * Keeps the state in which a collection left each library file, either in a settings file or in
 * memory for the life of the object. Both are reached through one interface, and
 * compactionRecordsIn picks between them by whether a preferences folder is known.
 */
#include "app/note_store/library_compaction_records.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStringList>

namespace pallimer {
namespace {

// A path may hold any character, and "/" would nest groups: the key is the path's digest.
QString keyOf(const std::string& path) {
  // The same path in another spelling gives another digest, and so has no record.
  return QStringLiteral("libraries/") +
         QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(path), QCryptographicHash::Sha256).toHex());
}

}  // namespace

// "<size> <device> <inode>"; anything else reads as no record.
std::optional<LibraryFileState> SettingsCompactionRecords::lastCollected(const std::string& path) const {
  const std::optional<QString> text = settings_.string(keyOf(path));
  if (!text) return std::nullopt;
  const QStringList fields = text->split(QLatin1Char(' '));
  // "8192 5 77" gives three fields; a doubled space adds an empty fourth, and the record is
  // refused.
  if (fields.size() != 3) return std::nullopt;
  LibraryFileState file;
  bool sizeRead = false;
  bool deviceRead = false;
  bool inodeRead = false;
  file.size = fields[0].toULongLong(&sizeRead);
  file.device = fields[1].toULongLong(&deviceRead);
  file.inode = fields[2].toULongLong(&inodeRead);
  // One unreadable number voids the whole record, so a zero left by a failed conversion is not
  // taken for a size or an inode.
  if (!sizeRead || !deviceRead || !inodeRead) return std::nullopt;
  return file;
}

void SettingsCompactionRecords::recordCollected(const std::string& path, const LibraryFileState& file) {
  // The order and the single spaces must match what lastCollected splits.
  settings_.setString(keyOf(path), QStringLiteral("%1 %2 %3").arg(file.size).arg(file.device).arg(file.inode));
  settings_.flush();
}

std::optional<LibraryFileState> MemoryCompactionRecords::lastCollected(const std::string& path) const {
  const auto found = records_.find(path);
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<LibraryCompactionRecords> compactionRecordsIn(const platform::ApplicationFolders& folders) {
  if (folders.preferences.isEmpty()) return std::make_shared<MemoryCompactionRecords>();
  return std::make_shared<SettingsCompactionRecords>(
      QDir(folders.preferences).filePath(QStringLiteral("GlimmerfoldNotes/library-compaction.ini")));
}

}  // namespace pallimer
