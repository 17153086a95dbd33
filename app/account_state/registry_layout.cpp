/*
 * Builds the relative paths the registry stores and converts them to and from absolute paths below
 * the library root. Both directions pass through checkContained, which first resolves the path as
 * text and then asks the platform to check the components on disk. Stored text is also tested for
 * its form, so a path that would merely resolve to a place inside the root is still refused. The
 * builders make names only and create nothing on disk. The result of a disk check holds for the
 * moment of the call, so callers convert a path again when they need it.
 */
#include "app/account_state/registry_layout.h"

#include <QDir>
#include <QStringList>
#include <QUuid>

#include "app/account_state/account_registry_failure.h"
#include "document/uuid.h"
#include "platform/files/containment.h"

namespace pallimer {
namespace {

using Failure = AccountRegistryFailure;

// Walks the text one component at a time. "a/b" yields "a" and "b" and is accepted; "a//b" and
// "a/" each yield an empty component and are refused, as is "a/../b".
bool hasUnsafeForm(std::string_view stored) {
  if (stored.empty() || stored.front() == '/') return true;
  if (stored.find('\\') != std::string_view::npos || stored.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = stored.find('/', start);
    const std::string_view piece = stored.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return true;
    // No further slash means that the piece just tested was the last one.
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

RegistryLayout::RegistryLayout(QString root, std::string storagePrefix, std::string originalAnonymousDatabasePath)
    : root_(std::move(root)),
      storagePrefix_(std::move(storagePrefix)),
      originalAnonymousDatabasePath_(std::move(originalAnonymousDatabasePath)) {}

QString RegistryLayout::metadataDirectory() const { return root_ + "/" + QString::fromStdString(storagePrefix_); }

void RegistryLayout::checkContained(const QString& absolutePath, const QString& root) {
  const QString standardised = QDir::cleanPath(absolutePath);
  // The slash is part of the prefix, so root "/lib" does not admit "/library/x", and the root
  // itself is refused too.
  const QString prefix = root.endsWith('/') ? root : root + "/";
  if (!standardised.startsWith(prefix)) throw Failure(Failure::Kind::unsafePath, absolutePath);
  const auto checked = platform::checkPathInside(root, standardised.mid(prefix.size()));
  if (const auto* refusal = std::get_if<platform::PathRefusal>(&checked)) {
    // A disk error keeps its errno, so callers can tell it from a path that breaks the rules.
    if (refusal->reason == platform::PathRefusal::Reason::io) throw Failure::io(refusal->errnoValue, absolutePath);
    throw Failure(Failure::Kind::unsafePath, absolutePath);
  }
}

QString RegistryLayout::containedPath(std::string_view stored) const {
  const QString relative = QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()));
  // Has to come before checkContained, whose cleanPath would fold "a/../b" into "b" and hide the
  // bad form.
  if (hasUnsafeForm(stored)) throw Failure(Failure::Kind::unsafePath, relative);
  const QString path = root_ + "/" + relative;
  checkContained(path, root_);
  return path;
}

std::string RegistryLayout::relativePath(const QUrl& url) const {
  if (!url.isLocalFile()) throw Failure(Failure::Kind::unsafePath, url.toString());
  const QString path = url.toLocalFile();
  checkContained(path, root_);
  // checkContained returns nothing, so the path is cleaned again here to cut the root off. Below
  // root "/lib", "/lib/a/../b" becomes "b".
  const QString standardised = QDir::cleanPath(path);
  const QString prefix = root_ + "/";
  if (!standardised.startsWith(prefix)) throw Failure(Failure::Kind::unsafePath, path);
  std::string relative = standardised.mid(prefix.size()).toStdString();
  // Called for its exceptions alone: a name that is legal on disk but not in the registry, such as
  // one with a backslash, is refused before it can be stored.
  containedPath(relative);
  return relative;
}

std::string RegistryLayout::newAnonymousDatabasePath() const {
  return storagePrefix_ + "/anonymous/" + newLowerCaseUuid() + "/" + kDatabaseFileName;
}

std::string RegistryLayout::newStagingDatabasePath() const { return stagingPrefix() + newLowerCaseUuid() + "/" + kDatabaseFileName; }

std::string RegistryLayout::accountDatabasePath(std::string_view localID) const {
  return accountFolderPrefix(localID) + kDatabaseFileName;
}

// The closing slash makes this usable as a prefix test, since one localID could otherwise match
// the start of a longer one.
std::string RegistryLayout::accountFolderPrefix(std::string_view localID) const {
  return storagePrefix_ + "/accounts/" + std::string(localID) + "/";
}

std::string RegistryLayout::stagingPrefix() const { return storagePrefix_ + "/staging/"; }

std::string RegistryLayout::newLowerCaseUuid() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

// Either the first library file's exact path, or exactly two components after the anonymous
// prefix: a UUID and notes.vaskmere. Nothing on disk is consulted, so callers pair this with
// containedPath.
bool RegistryLayout::isAnonymousDatabasePath(std::string_view path) const {
  if (path == originalAnonymousDatabasePath_) return true;
  const std::string prefix = storagePrefix_ + "/anonymous/";
  if (!std::string_view(path).starts_with(prefix)) return false;
  const std::string_view rest = path.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view folder = rest.substr(0, slash);
  const std::string_view file = rest.substr(slash + 1);
  // A second slash means a deeper path, such as a UUID, "x" and notes.vaskmere.
  if (file.find('/') != std::string_view::npos) return false;
  return document::Uuid::parse(folder).has_value() && file == kDatabaseFileName;
}

// Upper-case digits are refused, so one hash has one spelling and plain string comparison is
// enough.
bool RegistryLayout::isCommitHash(std::string_view text) {
  if (text.size() < 4 || text.size() > 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace pallimer
