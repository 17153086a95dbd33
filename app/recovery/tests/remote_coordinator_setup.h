// The coordinators a remote restore runs against, behind what the restore's tests need of them:
// the test double whose remote is a library file, and the real account database coordinator that
// downloads the account's remote over TLS through a device's session transport. Each serves the
// account library of a recovery fixture's registry, with a remote made of a given library file.
#pragma once

#include <functional>
#include <memory>

#include <QUrl>

#include "test_coordinator.h"

namespace pallimer::testing {

class CoordinatorSetup {
 public:
  virtual ~CoordinatorSetup() = default;

  virtual std::shared_ptr<LibraryRecoveryCoordinator> coordinator() const = 0;
  // The account's route, as the registry must hold it for the library.
  virtual AccountRoute route() const = 0;
  virtual APISession session() = 0;
  virtual bool operationInProgress() const = 0;
  // How often the account's library was downloaded.
  virtual int downloads() const = 0;
  // Runs during each download, once the copy is staged, with its file.
  virtual void duringDownload(std::function<void(const QUrl& staged)> action) = 0;
};

using CoordinatorSetupFactory =
    std::function<std::unique_ptr<CoordinatorSetup>(std::shared_ptr<AccountRegistry>, const QString& remoteLibrary)>;

class FileCoordinatorSetup final : public CoordinatorSetup {
 public:
  FileCoordinatorSetup(std::shared_ptr<AccountRegistry> registry, const QString& remoteLibrary)
      : coordinator_(std::make_shared<FileCoordinator>(std::move(registry), remoteLibrary)) {}

  std::shared_ptr<LibraryRecoveryCoordinator> coordinator() const override { return coordinator_; }
  AccountRoute route() const override { return AccountRoute{AccountKey{"prod", "alice"}, "route-1", 7}; }
  APISession session() override { return APISession{}; }
  bool operationInProgress() const override { return coordinator_->operationInProgress; }
  int downloads() const override { return coordinator_->fetches; }
  void duringDownload(std::function<void(const QUrl&)> action) override {
    coordinator_->duringFetch = [this, action] {
      if (action) action(coordinator_->copies.begin()->second.file.databaseURL);
    };
  }

 private:
  std::shared_ptr<FileCoordinator> coordinator_;
};

// The real coordinator over registry, downloading through a device's session transport from the
// account's remote over TLS, which the test's fake services serve with remoteLibrary published.
std::unique_ptr<CoordinatorSetup> makeTlsCoordinatorSetup(std::shared_ptr<AccountRegistry> registry,
                                                          const QString& remoteLibrary);

}  // namespace pallimer::testing
