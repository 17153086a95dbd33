/*
 * Backs out of a half-made publication in a fixed order: the transport lets go of the account, the
 * registry's switch is undone, the live library is reopened and the staging copy goes last.
 * Failures of the registry and lifecycle calls are swallowed so that the later steps still run.
 */
#include "app/account_database/publication_cleanup.h"

namespace pallimer {

QCoro::Task<void> cleanUpStaging(AccountSyncing& transport, AccountDatabaseLifecycle& lifecycle,
                                 AccountRegistry& registry, AccountKey account, QUrl source, QUrl staging,
                                 bool drained) {
  co_await transport.drainAndInvalidate(account);
  // False when the note store never released the source, so there is nothing to reopen.
  if (drained) {
    try {
      co_await lifecycle.reopen(source);
    } catch (...) {
    }
  }
  try {
    co_await registry.cleanupStaging(staging);
  } catch (...) {
  }
}

QCoro::Task<void> undoPublicationSwitch(AccountSyncing& transport, AccountDatabaseLifecycle& lifecycle,
                                        AccountRegistry& registry, AccountKey account, QUrl source, QUrl staging,
                                        AccountSwitchJournal journal, bool finished) {
  co_await transport.drainAndInvalidate(account);
  try {
    if (finished) {
      co_await registry.revertFinishedSwitch(journal);
    } else {
      co_await registry.abandonSwitch(journal);
    }
  } catch (...) {
  }
  try {
    co_await lifecycle.reopen(source);
  } catch (...) {
  }
  co_await cleanUpStaging(transport, lifecycle, registry, account, source, staging, true);
}

}  // namespace pallimer
