// Shared pieces of the registry tests: the accounts they use, a temporary library folder, file helpers
// and a check of the registry failure an operation throws.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "app/account_state/account_registry_failure.h"
#include "app/library_backup/account_key.h"

namespace pallimer::testing {

using Kind = AccountRegistryFailure::Kind;

inline const AccountKey kAlice{"prod", "alice"};
inline const AccountKey kBob{"prod", "bob"};
inline const AccountKey kCarol{"prod", "carol"};

inline QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void writeBytes(const QString& path, QByteArrayView bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes.data(), bytes.size());
}

// The failure body throws, or a description of what happened instead.
template <typename Body>
::testing::AssertionResult failsWith(AccountRegistryFailure expected, Body body) {
  try {
    body();
  } catch (const AccountRegistryFailure& failure) {
    if (failure == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "threw " << failure.what() << ", expected " << expected.what();
  } catch (const std::exception& other) {
    return ::testing::AssertionFailure() << "threw " << other.what() << ", expected " << expected.what();
  }
  return ::testing::AssertionFailure() << "did not throw, expected " << expected.what();
}

// A library folder in a fresh temporary folder, its path free of links.
class LibraryFolder {
 public:
  LibraryFolder() : root_(QDir(temporary_.path()).canonicalPath() + "/library") {}
  const QString& path() const { return root_; }
  QUrl url() const { return QUrl::fromLocalFile(root_); }
  QString at(const QString& relative) const { return root_ + "/" + relative; }
  QUrl urlOf(const QString& relative) const { return QUrl::fromLocalFile(at(relative)); }

 private:
  QTemporaryDir temporary_;
  QString root_;
};

}  // namespace pallimer::testing
