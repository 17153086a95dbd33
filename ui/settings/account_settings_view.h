// The account pane of the settings window: one section "Account" holding a card of rows and, below
// it, the red "Delete Account" row. The card shows, top to bottom: a header with the account's
// state (and a spinner while work runs), the devices and the sync state, up to three message rows,
// the Sign in with Apple button and a row of action buttons; two alerts (sign out, delete account)
// and the question about another account's notes hang on the pane.
//
// Everything shown and every operation belongs to the model or its sync controller: the pane makes
// its widgets once and, on each change the model announces, only shows, hides, enables and re-texts
// them (AccountPaneContent says what). Its one state of its own is whether the sign-out alert is
// up. The alerts are window-modal message boxes, shown only while the pane is.
#pragma once

#include <QMessageBox>
#include <QWidget>

#include "app/account_settings/account_settings_model.h"
#include "ui/settings/account_pane_content.h"

class QLabel;
class QPushButton;

namespace pallimer {

class AppleSignInButton;
class BusyIndicator;
class SettingsRow;

class AccountSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit AccountSettingsView(AccountSettingsModel& model, QWidget* parent = nullptr);

  // What the pane shows now.
  const AccountPaneContent& content() const { return content_; }

  // The parts, for the window's tests.
  QLabel& statusLabel() const { return *status_; }
  BusyIndicator& spinner() const { return *spinner_; }
  SettingsRow& devicesRow() const { return *devices_; }
  QLabel& syncBadge() const { return *syncBadge_; }
  QLabel& syncDetail() const { return *syncDetail_; }
  QLabel& stateMessage() const { return *stateMessage_.text; }
  QLabel& noticeMessage() const { return *notice_.text; }
  QLabel& retryMessage() const { return *retryQuestion_.text; }
  AppleSignInButton& signInButton() const { return *signIn_; }
  QWidget& actionRow() const { return *actions_; }
  SettingsRow& deleteRow() const { return *delete_; }
  QMessageBox& signOutAlert() const { return *signOutAlert_; }
  QMessageBox& deleteAlert() const { return *deleteAlert_; }
  QMessageBox& otherAccountNotesDialog() const { return *otherNotesDialog_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct MessageRow {
    QWidget* group;
    QLabel* text;
  };

  QWidget* makeHeader();
  QWidget* makeDetails();
  MessageRow makeMessageRow();
  QWidget* makeSignInRow();
  QWidget* makeActionRow();
  QWidget* group(QWidget* content);
  QPushButton* actionButton(const QString& label, const char* identifier);

  void makeAlerts();
  void signOutAnswered(QAbstractButton* clicked);
  void deleteAnswered(QAbstractButton* clicked);
  void otherAccountNotesAnswered(QAbstractButton* clicked);
  void choose(OtherAccountNotesDecision decision);
  void syncNow();

  void refresh();
  void presentAlerts();
  static void present(QMessageBox& alert, bool shown);

  AccountSettingsModel& model_;
  AccountPaneContent content_;
  bool confirmingSignOut_ = false;

  QLabel* status_;
  BusyIndicator* spinner_;
  QWidget* details_;
  SettingsRow* devices_;
  QLabel* syncBadge_;
  QLabel* syncDetail_;
  MessageRow stateMessage_;
  MessageRow notice_;
  MessageRow retryQuestion_;
  QWidget* signInRow_;
  AppleSignInButton* signIn_;
  QWidget* actions_;
  QPushButton* continue_;
  QPushButton* cancelSignIn_;
  QPushButton* retryCheck_;
  QPushButton* syncNow_;
  QPushButton* refresh_;
  QPushButton* signOut_;
  SettingsRow* delete_;
  QMessageBox* signOutAlert_;
  QMessageBox* deleteAlert_;
  QMessageBox* otherNotesDialog_;
  QAbstractButton* signOutConfirm_;
  QAbstractButton* deleteConfirm_;
  QAbstractButton* addNotes_;
  QAbstractButton* keepNotesSeparate_;
};

}  // namespace pallimer
