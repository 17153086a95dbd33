#include "ui/recovery/recovery_alert.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/recovery/recovery_window_title.h"

namespace pallimer {

RecoveryAlert::RecoveryAlert(const LibraryRecoveryDialog& dialog)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), actions_(dialog.actions) {
  setWindowTitle(kRecoveryWindowTitle);
  setWindowModality(Qt::ApplicationModal);
  // Closing the dialog is never the application's last window closing.
  setAttribute(Qt::WA_QuitOnClose, false);

  title_ = new QLabel(dialog.title, this);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  title_->setMaximumWidth(kExplanationWidth);

  explanation_ = new QLabel(dialog.explanation, this);
  explanation_->setTextFormat(Qt::PlainText);
  explanation_->setWordWrap(true);
  explanation_->setFixedWidth(kExplanationWidth);
  explanation_->setFixedHeight(explanation_->heightForWidth(kExplanationWidth));
  explanation_->setAccessibleName(dialog.explanation);

  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(10);
  layout->addWidget(title_);
  layout->addWidget(explanation_);
  layout->addSpacing(8);
  layout->addLayout(row);
  for (LibraryRecoveryAction action : actions_) {
    addButton(action);
    row->addWidget(buttons_.back());
  }
  if (buttons_.empty()) return;
  // A first cancel answers Escape instead (below), as the confirmations want.
  if (actions_.front() != LibraryRecoveryAction::cancel) buttons_.front()->setDefault(true);
  buttons_.front()->setFocus();
}

void RecoveryAlert::addButton(LibraryRecoveryAction action) {
  auto* button = new QPushButton(buttonTitle(action), this);
  // Otherwise the focused button would answer Return, and Return on a confirmation would restore.
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [this, action] {
    chosen_ = action;
    accept();
  });
  buttons_.push_back(button);
}

void RecoveryAlert::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return QDialog::keyPressEvent(event);
  // Qt's dialog would reject on Escape, which would answer cancel in every dialog.
  const auto cancel = std::find(actions_.begin(), actions_.end(), LibraryRecoveryAction::cancel);
  if (cancel == actions_.end()) return event->ignore();
  buttons_[cancel - actions_.begin()]->click();
}

}  // namespace pallimer

#include "moc_recovery_alert.cpp"
