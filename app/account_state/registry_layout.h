// Where a library folder's registry keeps things, and the rules for the relative paths it stores.
// All stored paths are relative to the root with "/" between components, and shaped:
//   the first library file      exactly originalAnonymousDatabasePath ("notes.vaskmere")
//   an anonymous database       P/anonymous/<UUID>/notes.vaskmere
//   an account's database       P/accounts/<localID>/...
//   a staging database          P/staging/...
// where P, the storage prefix, is "AccountSync", or "AccountSync/fixtures/<SHA-256 of the library
// file's name in lower-case hex>" for a library file not named "notes.vaskmere". A stored path is
// contained when it is non-empty, relative, free of backslashes and NUL, has no empty, "." or ".."
// component, and no component below the root that exists is a symbolic link (checked with lstat
// at the moment of the call, component by component).
#pragma once

#include <string>
#include <string_view>

#include <QString>
#include <QUrl>

namespace pallimer {

class RegistryLayout {
 public:
  static constexpr const char* kDatabaseFileName = "notes.vaskmere";

  // root: absolute, free of links, without a trailing "/".
  RegistryLayout(QString root, std::string storagePrefix, std::string originalAnonymousDatabasePath);

  const QString& root() const { return root_; }
  const std::string& storagePrefix() const { return storagePrefix_; }
  const std::string& originalAnonymousDatabasePath() const { return originalAnonymousDatabasePath_; }
  QString metadataDirectory() const;

  // Accepts an absolute path strictly below root ("." and ".." resolved as text) that reaches its
  // last existing component through no symbolic link. Throws unsafePath, or io(errno) when lstat
  // of a component fails otherwise than ENOENT (ENOTDIR below a plain file).
  static void checkContained(const QString& absolutePath, const QString& root);
  // The absolute path of a stored path; throws as checkContained, and unsafePath for a path of
  // the wrong form.
  QString containedPath(std::string_view stored) const;
  QUrl containedURL(std::string_view stored) const { return QUrl::fromLocalFile(containedPath(stored)); }
  // The stored form of a file URL below root; what it returns always passes containedPath.
  std::string relativePath(const QUrl& url) const;

  // A new random UUID in lower-case text: the folder names and account localIDs the registry makes.
  static std::string newLowerCaseUuid();
  std::string newAnonymousDatabasePath() const;
  std::string newStagingDatabasePath() const;
  std::string accountDatabasePath(std::string_view localID) const;
  std::string accountFolderPrefix(std::string_view localID) const;  // P/accounts/<localID>/
  std::string stagingPrefix() const;                                // P/staging/

  bool isAnonymousDatabasePath(std::string_view path) const;
  // 4 to 64 characters, each 0-9 or a-f.
  static bool isCommitHash(std::string_view text);

 private:
  QString root_;
  std::string storagePrefix_;
  std::string originalAnonymousDatabasePath_;
};

}  // namespace pallimer
