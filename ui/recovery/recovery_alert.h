// One recovery dialog on screen: a bold title, the explanation wrapped at 460 pixels, one button
// per action, left to right in the dialog's order, and no close button. Keys follow the dialog,
// not Qt's defaults: the first button answers Return, unless its action is cancel, when it answers
// Escape instead; Escape clicks the first cancel button and does nothing in a dialog without one;
// a focused button never becomes the default. A close by the window manager answers cancel.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <optional>
#include <vector>

#include "app/recovery/library_recovery_dialog.h"

namespace pallimer {

class RecoveryAlert : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kExplanationWidth = 460;

  explicit RecoveryAlert(const LibraryRecoveryDialog& dialog);

  // The action of the button clicked; cancel when the dialog ended any other way.
  LibraryRecoveryAction chosen() const { return chosen_.value_or(LibraryRecoveryAction::cancel); }

  QLabel& title() const { return *title_; }
  QLabel& explanation() const { return *explanation_; }
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void addButton(LibraryRecoveryAction action);

  std::vector<LibraryRecoveryAction> actions_;
  std::vector<QPushButton*> buttons_;
  QLabel* title_;
  QLabel* explanation_;
  std::optional<LibraryRecoveryAction> chosen_;
};

}  // namespace pallimer
