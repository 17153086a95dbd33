// Undoing a publication of the local library that stopped before the note store opened the
// account's staging copy. Shared by the first publication and its resumption.
#pragma once

#include <QCoro/QCoroTask>

#include <QUrl>

#include "app/account_database/values/account_database_lifecycle.h"
#include "app/account_state/account_registry.h"
#include "app/account_sync/account_syncing.h"

namespace pallimer {

// Drops the account's transport, opens the live library again once the note store let go of it,
// and removes the staging copy. Its own errors are never reported; the registry refuses to remove
// a copy it still names.
QCoro::Task<void> cleanUpStaging(AccountSyncing& transport, AccountDatabaseLifecycle& lifecycle,
                                 AccountRegistry& registry, AccountKey account, QUrl source, QUrl staging,
                                 bool drained);

// The same after the switch journal was begun: the journal is abandoned, or the finished switch
// reverted, before the live library is opened again and the copy removed.
QCoro::Task<void> undoPublicationSwitch(AccountSyncing& transport, AccountDatabaseLifecycle& lifecycle,
                                        AccountRegistry& registry, AccountKey account, QUrl source, QUrl staging,
                                        AccountSwitchJournal journal, bool finished);

}  // namespace pallimer
