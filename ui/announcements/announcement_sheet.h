// The dialog that carries an announcement on its window. It never closes itself: a request to close
// it (its close button, the window's close command, or reject()) is handed to `closeRequested`, and
// the one who put it up takes it away.
#pragma once

#include <functional>

#include <QDialog>

namespace pallimer {

class AnnouncementSheet : public QDialog {
  Q_OBJECT
 public:
  AnnouncementSheet(const QString& title, std::function<void()> closeRequested, QWidget* parent);

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  const std::function<void()> closeRequested_;
};

}  // namespace pallimer
