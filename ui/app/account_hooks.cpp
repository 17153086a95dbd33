/*
 * Each hook tests the weak model pointer before anything else. The account restores also need a
 * ready database.
 */
#include "ui/app/account_hooks.h"

namespace pallimer {

QCoro::Task<void> AccountHooks::libraryRestored(NoteStore& store) const {
  // One local pointer serves the whole coroutine, so the null test covers every later use.
  const QPointer<AccountSettingsModel> model = model_;
  if (!model) co_return;
  // Installed before the readiness check, so even an unready library gets the callback.
  store.onSyncCommit = [controller = QPointer<AccountSyncController>(model->syncController())] {
    if (controller) controller->localNotesCommitted();
  };
  if (!store.isDatabaseReady()) co_return;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  co_await model->restore(now);
}

void AccountHooks::applicationBecameActive(const NoteStore& store) const {
  if (!model_ || !store.isDatabaseReady()) return;
  model_->restoreOnActivation(QDateTime::currentDateTimeUtc());
}

void AccountHooks::activityChanged(bool active) const {
  if (AccountSyncController* controller = syncController()) controller->setChangeChecksActive(active);
}

}  // namespace pallimer
