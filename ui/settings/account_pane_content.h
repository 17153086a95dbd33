// What the account pane shows for one state of its model: the header's status, the texts of the
// rows, which rows, buttons and dialogs are present and which buttons are enabled. Computed afresh
// from the model on every change; the pane only applies it to the widgets it made once. The texts
// here are computed at run time and shown as they are; the pane's fixed labels are its own.
#pragma once

#include <QString>
#include <optional>

#include "app/account_settings/account_settings_model.h"

namespace pallimer {

struct AccountPaneContent {
  static AccountPaneContent of(const AccountSettingsModel& model);

  // The header: its status, and the spinner with its accessible name while work runs.
  QString status;
  bool busy = false;
  QString workingMessage;

  // The devices row and the sync block; with them the action row's sync and account buttons and
  // the delete row.
  bool detailsShown = false;
  QString devices;
  QString syncBadge;
  QString syncDetail;

  // The message rows, top to bottom.
  std::optional<QString> stateMessage;
  std::optional<QString> notice;
  bool asksSignInRetry = false;

  bool showsSignIn = false;
  bool canRetry = false;
  bool signingIn = false;
  bool hasActions = false;

  bool signInEnabled = false;
  bool syncNowEnabled = false;
  bool refreshEnabled = false;
  // Also the delete row.
  bool signOutEnabled = false;

  // The two questions the model or its sync controller raise.
  bool asksDeleteConfirmation = false;
  bool asksAboutOtherAccountNotes = false;
};

}  // namespace pallimer
