// The file URL of a path, as the account and library interfaces take their folders and files.
#pragma once

#include <QString>
#include <QUrl>
#include <string>

namespace bench {

inline QUrl urlOf(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

}  // namespace bench
