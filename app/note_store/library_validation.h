// Steps the recovery operations share: validations of library files, run on the utility pool so
// the main thread never reads a library file, and the registry's source of a file.
#pragma once

#include <exception>
#include <memory>

#include <QCoro/QCoroTask>
#include <QUrl>

namespace pallimer {

class AccountRegistry;
struct LibraryBackupSource;

// How the validation of a library file ended: its error, none for a usable notes library.
struct LibraryValidation {
  std::exception_ptr failure;
};
// With a registry, a library that went back in time against its accepted backup in the registry's
// folder fails as damaged too, also when it went back so far that it no longer reads as a library.
QCoro::Task<LibraryValidation> validateLibraryFile(QUrl url, std::shared_ptr<AccountRegistry> registry);

// The registry's source of the library at url, from a fresh snapshot.
QCoro::Task<LibraryBackupSource> registeredSource(AccountRegistry& registry, QUrl url);

// What a restore's close step does once the store that started it is gone: it fails cancelled.
QCoro::Task<void> storeReleased();

}  // namespace pallimer
