// The Quit key from anywhere in the application: a modal window (a sheet, an alert, the About box,
// a file dialog, a recovery dialog) blocks the Quit action's application shortcut, so its key would
// do nothing while one is open. Installed on the application, the filter takes a press of the Quit
// action's key that no shortcut took and triggers the action. A press reaches delivery only when no
// shortcut matched it, so while the action's shortcut is live the filter never sees the key and the
// action is not triggered twice. Main thread only.
#pragma once

#include <QAction>
#include <QPointer>
#include <functional>

namespace pallimer {

class QuitKeyFilter : public QObject {
  Q_OBJECT
 public:
  // The key is taken while the action is enabled and, when given, `applies()` holds.
  explicit QuitKeyFilter(QAction& quit, std::function<bool()> applies = {}, QObject* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QAction> quit_;
  std::function<bool()> applies_;
};

}  // namespace pallimer
