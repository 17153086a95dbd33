/*
 * Derives a folder name without slashes from localID, which may itself contain a path.
 */
#include "app/library_backup/library_backup_identity.h"

#include "platform/crypto/sha256.h"

namespace pallimer {

std::string LibraryBackupIdentity::storageKey() const {
  return platform::sha256(QByteArrayView(localID.data(), static_cast<qsizetype>(localID.size()))).toHex().toStdString();
}

}  // namespace pallimer
