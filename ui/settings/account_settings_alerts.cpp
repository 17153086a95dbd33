// The account pane's alerts: "Sign out?" while the pane's own flag says so, "Delete account?" while
// the model asks for the confirmation, and the question about another account's notes while the
// sync controller needs the answer. Each is made once and shown or hidden with its flag.
#include <QPushButton>

#include "ui/settings/account_settings_view.h"
#include "ui/toolkit/alert.h"

namespace pallimer {

void AccountSettingsView::makeAlerts() {
  signOutAlert_ = toolkit::makeAlert(
      tr("Sign out?"), tr("You can sign in again at any time. Your notes on this computer will stay here."), this);
  signOutConfirm_ = signOutAlert_->addButton(tr("Sign Out"), QMessageBox::DestructiveRole);
  signOutAlert_->setEscapeButton(signOutAlert_->addButton(tr("Cancel"), QMessageBox::RejectRole));
  connect(signOutAlert_, &QMessageBox::finished, this, [this] { signOutAnswered(signOutAlert_->clickedButton()); });

  deleteAlert_ = toolkit::makeAlert(tr("Delete account?"),
                                    tr("This deletes your account and its Apple sign-in link from the server. Notes "
                                       "saved on this computer will stay here."),
                                    this);
  deleteConfirm_ = deleteAlert_->addButton(tr("Delete Account"), QMessageBox::DestructiveRole);
  deleteAlert_->setEscapeButton(deleteAlert_->addButton(tr("Cancel"), QMessageBox::RejectRole));
  connect(deleteAlert_, &QMessageBox::finished, this, [this] { deleteAnswered(deleteAlert_->clickedButton()); });

  otherNotesDialog_ = toolkit::makeAlert(
      tr("This device has notes from another account. Add them to this account, or keep them separate?"), QString(),
      this);
  addNotes_ = otherNotesDialog_->addButton(tr("Add"), QMessageBox::AcceptRole);
  keepNotesSeparate_ = otherNotesDialog_->addButton(tr("Keep separate"), QMessageBox::AcceptRole);
  otherNotesDialog_->setEscapeButton(otherNotesDialog_->addButton(tr("Cancel"), QMessageBox::RejectRole));
  connect(otherNotesDialog_, &QMessageBox::finished, this,
          [this] { otherAccountNotesAnswered(otherNotesDialog_->clickedButton()); });
}

void AccountSettingsView::signOutAnswered(QAbstractButton* clicked) {
  confirmingSignOut_ = false;
  if (clicked == signOutConfirm_) model_.signOut();
}

// Any answer dismisses the confirmation; only "Delete Account" deletes.
void AccountSettingsView::deleteAnswered(QAbstractButton* clicked) {
  model_.setDeleteConfirmationPresented(false);
  if (clicked == deleteConfirm_) model_.confirmDeleteAccount();
}

// "Add" and "Keep separate" are taken at once; "Cancel", Escape or closing the dialog without a
// choice postpones the question (the model does so only while it is still open).
void AccountSettingsView::otherAccountNotesAnswered(QAbstractButton* clicked) {
  if (clicked == addNotes_) {
    choose(OtherAccountNotesDecision::add);
  } else if (clicked == keepNotesSeparate_) {
    choose(OtherAccountNotesDecision::keepSeparate);
  } else {
    model_.postponeOtherAccountNotes();
  }
}

void AccountSettingsView::choose(OtherAccountNotesDecision decision) {
  AccountSyncController* controller = model_.syncController();
  if (!controller || !controller->needsOtherAccountDecision()) return;
  model_.analytics().record(AnalyticsEvent::otherNotesDecision(decision == OtherAccountNotesDecision::add
                                                                   ? AnalyticsOtherNotesChoice::add
                                                                   : AnalyticsOtherNotesChoice::keepSeparate));
  controller->chooseOtherAccountNotes(decision);
}

// The alerts appear only while the pane is on screen; they come back when it is shown again.
void AccountSettingsView::presentAlerts() {
  const bool onScreen = isVisible();
  present(*signOutAlert_, onScreen && confirmingSignOut_);
  present(*deleteAlert_, onScreen && content_.asksDeleteConfirmation);
  present(*otherNotesDialog_, onScreen && content_.asksAboutOtherAccountNotes);
}

void AccountSettingsView::present(QMessageBox& alert, bool shown) {
  if (shown && !alert.isVisible()) alert.open();
  if (!shown && alert.isVisible()) alert.hide();
}

}  // namespace pallimer
