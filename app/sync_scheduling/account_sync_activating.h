// What the sync controller asks of the account database coordinator: activate the signed-in
// account's database, apply the user's answer about this device's notes, read an activation's
// remote head, and keep this device's notes after a session ended. The coordinator implements it
// through a small adapter where the application is assembled, so the coordinator never depends on
// the controller. Each call takes the calling task's token; the coordinator honours it at its own
// checks only.
#pragma once

#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/account_client/enrollment_wire_types.h"
#include "app/account_database/values/account_database_activation.h"
#include "app/account_database/values/other_account_notes_decision.h"
#include "app/library_backup/account_key.h"
#include "platform/async/cancellation.h"

namespace pallimer {

class AccountSyncActivating {
 public:
  virtual ~AccountSyncActivating() = default;

  virtual QCoro::Task<AccountDatabaseActivation> activate(APISession session, platform::CancellationToken token) = 0;
  virtual QCoro::Task<void> prepareOtherAccountDecision(OtherAccountNotesDecision decision, AccountKey account,
                                                        platform::CancellationToken token) = 0;
  // The head commit of the activation's remote branch; nothing when the branch has none.
  virtual QCoro::Task<std::optional<std::string>> remoteHead(AccountDatabaseActivation activation,
                                                             platform::CancellationToken token) = 0;
  virtual QCoro::Task<void> retainLocalNotesAfterSession(platform::CancellationToken token) = 0;
};

}  // namespace pallimer
