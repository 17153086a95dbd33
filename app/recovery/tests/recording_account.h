// The account side of a recovery, recorded: the coordinator of its sync services, the sync hold
// and its release, session restores and the credentials asked for, with a chosen session status
// and a chosen credentials failure.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/recovery/library_recovery_account.h"

namespace pallimer::testing {

class RecordingAccount final : public LibraryRecoveryAccount,
                               public LibraryRecoverySyncController,
                               public std::enable_shared_from_this<RecordingAccount> {
 public:
  std::shared_ptr<LibraryRecoveryCoordinator> syncCoordinator() const override { return coordinator; }
  std::shared_ptr<LibraryRecoverySyncController> syncController() const override {
    if (!coordinator) return nullptr;
    return std::const_pointer_cast<RecordingAccount>(shared_from_this());
  }
  AccountSessionSnapshot sessionSnapshot() const override {
    AccountSessionSnapshot snapshot;
    snapshot.status = status;
    return snapshot;
  }
  QCoro::Task<void> restore(QDateTime) override {
    ++restores;
    co_return;
  }

  QCoro::Task<void> suspendForLibraryRecovery() override {
    ++suspends;
    if (duringSuspend) duringSuspend();
    co_return;
  }
  QCoro::Task<APISession> libraryRecoveryCredentials(AccountKey account) override {
    credentialsFor.push_back(account);
    if (credentialsFailure) std::rethrow_exception(credentialsFailure);
    co_return APISession{};
  }
  void resumeAfterLibraryRecovery() override { ++resumes; }

  std::shared_ptr<LibraryRecoveryCoordinator> coordinator;  // none: no sync services
  AccountSessionStatus status = AccountSessionStatus::signedIn;
  std::exception_ptr credentialsFailure;
  std::function<void()> duringSuspend;
  int suspends = 0;
  int resumes = 0;
  int restores = 0;
  std::vector<AccountKey> credentialsFor;
};

}  // namespace pallimer::testing
