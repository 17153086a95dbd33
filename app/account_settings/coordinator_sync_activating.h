// The account database coordinator as the sync controller reaches it. The coordinator knows
// nothing of the controller; the assembly puts this adapter between them. The coordinator checks
// a token only while it activates or applies an answer about another account's notes; its head
// read and its retirement run to their end, and the controller drops their results once they no
// longer count.
#pragma once

#include <memory>

#include "app/account_database/account_database_coordinator.h"
#include "app/sync_scheduling/account_sync_activating.h"

namespace pallimer {

class CoordinatorSyncActivating final : public AccountSyncActivating {
 public:
  explicit CoordinatorSyncActivating(std::shared_ptr<AccountDatabaseCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  QCoro::Task<AccountDatabaseActivation> activate(APISession session, platform::CancellationToken token) override;
  QCoro::Task<void> prepareOtherAccountDecision(OtherAccountNotesDecision decision, AccountKey account,
                                                platform::CancellationToken token) override;
  QCoro::Task<std::optional<std::string>> remoteHead(AccountDatabaseActivation activation,
                                                     platform::CancellationToken token) override;
  QCoro::Task<void> retainLocalNotesAfterSession(platform::CancellationToken token) override;

 private:
  std::shared_ptr<AccountDatabaseCoordinator> coordinator_;
};

}  // namespace pallimer
