// Offers to restore a damaged library, from the local backup or from a copy downloaded from the
// account's remote, and the user's confirmation of one. The restore operations take a consent,
// never a bare proposal; only the recovery controller makes one.
#pragma once

#include <cstdint>

#include "app/library_backup/library_backup_copy.h"
#include "app/library_backup/library_backup_identity.h"
#include "app/library_backup/library_file_stamp.h"
#include "app/library_backup/library_remote_copy.h"
#include "document/uuid.h"

namespace pallimer {

struct LibraryRestoreProposal {
  document::Uuid id;
  document::Uuid incident;
  LibraryBackupSource source;    // the live library to be replaced
  std::uint64_t generation = 0;  // the note store's database generation at proposal time
  LibraryFileStamp sourceStamp;  // the live file's stamp at proposal time
  LibraryBackupCopy backup;      // the accepted backup that would be installed
};

struct LibraryRemoteRestoreProposal {
  document::Uuid id;
  document::Uuid incident;
  LibraryBackupSource source;
  std::uint64_t generation = 0;
  LibraryFileStamp sourceStamp;
  LibraryRemoteCopy copy;
};

struct LibraryRestoreConsent {
  LibraryRestoreProposal proposal;
};

struct LibraryRemoteRestoreConsent {
  LibraryRemoteRestoreProposal proposal;
};

}  // namespace pallimer
