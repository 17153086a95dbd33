// A library recovery's hold on the account database coordinator: taken before the recovery's
// first step (failing with operationInProgress while another operation runs), released after its
// last, whether it succeeded or failed.
#pragma once

#include <memory>

#include <QCoro/QCoroTask>

#include "app/account_database/library_recovery_coordinator.h"

namespace pallimer {

class CoordinatorHold {
 public:
  static QCoro::Task<CoordinatorHold> take(std::shared_ptr<LibraryRecoveryCoordinator> coordinator) {
    co_await coordinator->beginLibraryRecovery();
    co_return CoordinatorHold(std::move(coordinator));
  }
  QCoro::Task<void> release() { return coordinator_->endLibraryRecovery(); }

 private:
  explicit CoordinatorHold(std::shared_ptr<LibraryRecoveryCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  std::shared_ptr<LibraryRecoveryCoordinator> coordinator_;
};

}  // namespace pallimer
