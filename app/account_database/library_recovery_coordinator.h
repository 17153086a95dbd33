// What library recovery needs of the account database coordinator: its two exclusive-operation
// flags, its account registry, and the copies of the account's library it downloads for a restore.
// Every member runs on the coordinator's own executor and is awaited from the main thread.
#pragma once

#include <QCoro/QCoroTask>

#include "app/account_client/enrollment_wire_types.h"
#include "app/library_backup/library_remote_copy.h"

namespace pallimer {

class AccountRegistry;

class LibraryRecoveryCoordinator {
 public:
  virtual ~LibraryRecoveryCoordinator() = default;

  // Fails with AccountDatabaseCoordinatorFailure::operationInProgress while another operation
  // holds the coordinator; otherwise sets operationInProgress and recoveryOperationInProgress.
  virtual QCoro::Task<void> beginLibraryRecovery() = 0;
  // Clears both flags.
  virtual QCoro::Task<void> endLibraryRecovery() = 0;
  // Whether both flags are set: a library recovery holds the coordinator.
  virtual QCoro::Task<bool> holdsLibraryRecovery() = 0;

  virtual AccountRegistry& registry() = 0;

  // Downloads the account's copy of source's library into a staging folder, proves it and keeps
  // it registered under its id until it is discarded.
  virtual QCoro::Task<LibraryRemoteCopy> fetchRemoteLibraryRecovery(LibraryBackupSource source, APISession session) = 0;
  // Fails with LibraryRestoreFailure::staleRemote unless the copy (still registered, when
  // registered) matches the registry's generation and route, its source and its file.
  virtual QCoro::Task<void> validateRemoteLibraryRecovery(LibraryRemoteCopy copy, APISession session,
                                                          bool registered) = 0;
  // Forgets the copy and removes its staging folder; never fails.
  virtual QCoro::Task<void> discardRemoteLibraryRecovery(LibraryRemoteCopy copy) = 0;
};

}  // namespace pallimer
