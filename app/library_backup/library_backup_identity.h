// Which library a backup or restore belongs to, and where it lives. Only localID names the backup
// folder: its storage key is the SHA-256 of localID's UTF-8 bytes in 64 lower-case hex digits.
#pragma once

#include <optional>
#include <string>

#include <QUrl>

#include "app/library_backup/account_key.h"

namespace pallimer {

struct LibraryBackupIdentity {
  std::string localID;       // assigned by the account registry; "local:<databasePath>" for a local library
  std::string databasePath;  // the database file relative to the library folder
  std::optional<AccountKey> account;

  std::string storageKey() const;
  bool operator==(const LibraryBackupIdentity&) const = default;
};

struct LibraryBackupSource {
  LibraryBackupIdentity identity;
  QUrl databaseURL;  // the live database file

  bool operator==(const LibraryBackupSource&) const = default;
};

}  // namespace pallimer
