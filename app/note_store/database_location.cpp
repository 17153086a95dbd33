// Which library file the store opens: the one named on the command line, or the default library.
#include <QDir>
#include <QFileInfo>

#include "app/note_store/note_store.h"

namespace pallimer {
namespace {

// Looks for the option among the arguments and turns its value into a normalized absolute file
// URL, or throws DatabasePathError. defaultDatabaseURL builds on that check and uses the default
// library when the option is absent or malformed.
constexpr auto kDatabaseOption = "--database";
constexpr auto kRegistryFolderName = "AccountSync";

bool isMalformedPath(const QString& value) {
  // A value starting with two dashes is taken for the next option, so "--database --verbose" is
  // refused rather than opening a file of that name.
  return value.isEmpty() || value.startsWith(QStringLiteral("--")) || value.contains(QChar(u'\0')) ||
         value.contains(QChar(u'\\')) || value.endsWith(QChar(u'/'));
}

}  // namespace

const char* NoteStore::DatabasePathError::what() const noexcept {
  return "Invalid --database option: provide one database file path.";
}

std::optional<QUrl> NoteStore::explicitDatabaseURL(const QStringList& arguments) {
  std::vector<qsizetype> positions;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String(kDatabaseOption)) positions.push_back(i);
  }
  if (positions.empty()) return std::nullopt;
  // The option may appear once and needs a value after it: with two arguments and the option at
  // index 1, 1 + 1 reaches the size and it throws.
  if (positions.size() > 1 || positions.front() + 1 >= arguments.size()) throw DatabasePathError();
  const QString value = arguments[positions.front() + 1];
  if (isMalformedPath(value)) throw DatabasePathError();
  // Relative paths start from the working directory: in /home/u, "../x/n.db" becomes /home/x/n.db.
  // Cleaning comes first so that the checks below see the final name.
  const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(value));
  const QFileInfo file(path);
  if (file.fileName() == QLatin1String(kRegistryFolderName) || path == QLatin1String("/") || file.isDir()) {
    throw DatabasePathError();
  }
  return QUrl::fromLocalFile(path);
}

QUrl NoteStore::defaultDatabaseURL(const QStringList& arguments, const platform::ApplicationFolders& folders) {
  try {
    if (auto url = explicitDatabaseURL(arguments)) return *url;
  } catch (const DatabasePathError&) {
    // A malformed option falls back to the default library; the store reports it at start-up.
  }
  const QString base = folders.applicationSupport.isEmpty() ? folders.temporary : folders.applicationSupport;
  const QString folder = QDir(base).filePath(QStringLiteral("GlimmerfoldNotes"));
  QDir().mkpath(folder);
  return QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("notes.vaskmere")));
}

}  // namespace pallimer
