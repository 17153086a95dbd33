// A transport that passes every call to another one and, once a clone has written its copy, tells
// the test where: the moment a download of the account's library is complete but not yet proved.
#pragma once

#include <functional>
#include <memory>

#include "app/account_sync/account_syncing.h"

namespace pallimer::testing {

// Wraps a real transport and adds behaviour to clone alone; the other methods hand back the inner
// transport's own task. Clone waits for the inner copy, counts it, then runs the test's callback
// before its own task finishes, so the callback runs ahead of whatever the awaiting caller does
// next with the copy. Set the callback before the clone ends, or that clone goes unreported.
class DownloadObservingSyncing final : public AccountSyncing {
 public:
  explicit DownloadObservingSyncing(std::shared_ptr<AccountSyncing> inner) : inner_(std::move(inner)) {}

  QCoro::Task<void> install(APISession session, AccountKey account, AccountRoute route,
                            std::optional<BootstrapReservation> reservation, platform::CancellationToken token) override {
    return inner_->install(std::move(session), std::move(account), std::move(route), std::move(reservation), token);
  }
  QCoro::Task<void> bind(QUrl databaseURL, AccountRoute route, platform::CancellationToken token) override {
    return inner_->bind(std::move(databaseURL), std::move(route), token);
  }
  QCoro::Task<void> drainAndInvalidate(AccountKey account) override { return inner_->drainAndInvalidate(std::move(account)); }
  // The destination is copied into the inner call, not moved, because the callback needs it
  // afterwards. If the inner clone throws, co_await rethrows here and the clone is neither counted
  // nor reported.
  QCoro::Task<void> clone(QUrl destinationURL, AccountRoute route, platform::CancellationToken token) override {
    co_await inner_->clone(destinationURL, std::move(route), token);
    ++clones;
    // Calling an empty std::function would throw, so a test that sets no callback only gets the
    // count.
    if (cloned) cloned(destinationURL);
  }
  QCoro::Task<void> pull(AccountRoute route, platform::CancellationToken token) override {
    return inner_->pull(std::move(route), token);
  }
  QCoro::Task<void> push(AccountRoute route, std::string intendedCommit, platform::CancellationToken token) override {
    return inner_->push(std::move(route), std::move(intendedCommit), token);
  }
  QCoro::Task<std::optional<std::string>> remoteHead(AccountRoute route, platform::CancellationToken token) override {
    return inner_->remoteHead(std::move(route), token);
  }
  QCoro::Task<PushReconciliation> reconcilePush(AccountRoute route, std::string intendedCommit,
                                                platform::CancellationToken token) override {
    return inner_->reconcilePush(std::move(route), std::move(intendedCommit), token);
  }

  int clones = 0;
  std::function<void(const QUrl& copy)> cloned;

 private:
  std::shared_ptr<AccountSyncing> inner_;
};

}  // namespace pallimer::testing
