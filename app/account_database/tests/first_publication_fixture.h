// A provisioning client in front of another that lets a first publication's test act at the
// service's answers: before a status is asked (another writer of the registry at work meanwhile)
// and once a reservation is granted (the test's remote told what the seeding push must carry).
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "app/account_sync/account_sync_provisioning.h"

namespace pallimer::testing {

class ObservedProvisioning final : public AccountSyncProvisioning {
 public:
  explicit ObservedProvisioning(std::shared_ptr<AccountSyncProvisioning> inner) : inner_(std::move(inner)) {}

  QCoro::Task<RemoteStatus> status(APISession session, AccountKey account, platform::CancellationToken token) override {
    if (beforeStatus) std::exchange(beforeStatus, {})();
    const RemoteStatus answered = co_await inner_->status(session, account, token);
    co_return answered;
  }
  QCoro::Task<BootstrapReservation> reserveBootstrap(APISession session, AccountKey account, BootstrapSource source,
                                                     std::string intendedCommit,
                                                     platform::CancellationToken token) override {
    const BootstrapReservation granted = co_await inner_->reserveBootstrap(session, account, source, intendedCommit, token);
    if (afterReservation) afterReservation(granted);
    co_return granted;
  }
  QCoro::Task<RemoteStatus> completeBootstrap(APISession session, AccountKey account, BootstrapReservation reservation,
                                              std::string intendedCommit, platform::CancellationToken token) override {
    const RemoteStatus answered = co_await inner_->completeBootstrap(session, account, reservation, intendedCommit, token);
    co_return answered;
  }

  // Runs once, before the next status call.
  std::function<void()> beforeStatus;
  // Runs after every granted reservation.
  std::function<void(const BootstrapReservation&)> afterReservation;

 private:
  std::shared_ptr<AccountSyncProvisioning> inner_;
};

}  // namespace pallimer::testing
