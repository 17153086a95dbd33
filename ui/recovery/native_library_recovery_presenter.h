// The recovery controller's presenter on Qt Widgets. `present` shows a recovery dialog
// application-modal and runs its event loop until a button is chosen or `dismiss` ends it, so the
// task it returns has finished by the time the call returns;
// while it runs, Ctrl+Q in front of our dialog asks the application to quit (the recovery
// controller then dismisses the dialog) and never picks a button itself, and a window shown
// meanwhile (the notes window of a slow start) goes behind the dialog it cannot be used past. `working` shows the
// progress panel with a message, replacing any panel shown. Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "app/recovery/library_recovery_presenting.h"
#include "ui/recovery/recovery_alert.h"
#include "ui/recovery/recovery_progress_panel.h"
#include "ui/toolkit/quit_key_filter.h"

namespace pallimer {

class NativeLibraryRecoveryPresenter : public QObject, public LibraryRecoveryPresenting {
  Q_OBJECT
 public:
  // `requestQuit` is the application's own quit request, what its Quit command does.
  explicit NativeLibraryRecoveryPresenter(std::function<void()> requestQuit, QObject* parent = nullptr);
  ~NativeLibraryRecoveryPresenter() override;

  QCoro::Task<LibraryRecoveryAction> present(LibraryRecoveryDialog dialog) override;
  void working(std::optional<QString> message) override;
  void dismiss() override;

  // The dialog `present` is running, and the panel on screen; null otherwise.
  RecoveryAlert* active() const { return active_.get(); }
  RecoveryProgressPanel* progress() const { return progress_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void keepInFrontOf(QObject* shown);

  std::unique_ptr<RecoveryAlert> active_;
  std::unique_ptr<RecoveryProgressPanel> progress_;
  QAction quit_;
  QuitKeyFilter quitKey_;
};

}  // namespace pallimer
