// What the application does for the account at the notes window's moments: once the library is
// open, local commits ask the sync controller for a sync and the stored session is restored; a
// return to the application re-validates the account; the window's activity starts and stops the
// remote-head checks. With account features off there is no model and every hook does nothing.
// Main thread; the model outlives the windows, and the hooks hold it weakly all the same.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>

#include "app/account_settings/account_settings_model.h"
#include "app/note_store/note_store.h"

namespace pallimer {

class AccountHooks {
 public:
  // Account features off.
  AccountHooks() = default;
  explicit AccountHooks(AccountSettingsModel* model) : model_(model) {}

  // The model while account features are on.
  AccountSettingsModel* model() const { return model_; }
  AccountSyncController* syncController() const { return model_ ? model_->syncController() : nullptr; }

  // After the start-up restore of the library: the store's commits reach the sync controller the
  // model holds now (held weakly), and a ready library has the stored account restored.
  QCoro::Task<void> libraryRestored(NoteStore& store) const;
  // The application became active: a ready library has the account re-validated, in a task of its
  // own that runs to its end.
  void applicationBecameActive(const NoteStore& store) const;
  // The notes window became active or stopped being active.
  void activityChanged(bool active) const;

 private:
  QPointer<AccountSettingsModel> model_;
};

}  // namespace pallimer
