// A notes database named by its file URL, as the engine and the file system take it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <QUrl>

namespace pallimer {

inline std::string pathOf(const QUrl& database) { return database.toLocalFile().toStdString(); }

// Whether the file exists; one that cannot be looked at counts as missing.
inline bool fileExists(const QUrl& database) {
  std::error_code error;
  return std::filesystem::exists(pathOf(database), error);
}

}  // namespace pallimer
