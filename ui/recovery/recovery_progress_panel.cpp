#include "ui/recovery/recovery_progress_panel.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui/recovery/recovery_window_title.h"

namespace pallimer {

RecoveryProgressPanel::RecoveryProgressPanel(const QString& message)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowDoesNotAcceptFocus) {
  setWindowTitle(kRecoveryWindowTitle);
  setFixedSize(kSize);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Hiding the panel is never the application's last window closing.
  setAttribute(Qt::WA_QuitOnClose, false);
  setFocusPolicy(Qt::NoFocus);
  // Side by side across the middle of the panel, measured from its top.
  label_ = new QLabel(message, this);
  label_->setGeometry(kLabelGeometry);
  indicator_ = new BusyIndicator(this);
  indicator_->setGeometry(kIndicatorGeometry);
}

// Centred again once shown, when the window system has told the frame's size.
void RecoveryProgressPanel::present() {
  const auto centre = [this] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  };
  centre();
  show();
  centre();
  raise();
}

}  // namespace pallimer

#include "moc_recovery_progress_panel.cpp"
