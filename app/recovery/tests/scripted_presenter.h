// A presenter without windows: it records every dialog and progress message, and answers each
// dialog from a script, one step per dialog, from the event loop as a closing window would. A step
// may first act while its dialog is up. A dialog without a step stays open until answered.
#pragma once

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>

#include "app/recovery/library_recovery_presenting.h"

namespace pallimer::testing {

class ScriptedPresenter final : public LibraryRecoveryPresenting {
 public:
  struct Step {
    LibraryRecoveryAction action;
    std::function<void()> whileShown = nullptr;  // runs while the dialog is up, before it is answered
  };

  QCoro::Task<LibraryRecoveryAction> present(LibraryRecoveryDialog dialog) override {
    dialogs.push_back(dialog);
    auto open = std::make_shared<Open>();
    open_ = open;
    if (!script.empty()) {
      Step step = std::move(script.front());
      script.pop_front();
      ++stepsUnderWay_;
      QMetaObject::invokeMethod(
          qApp,
          [this, open, step = std::move(step)] {
            if (step.whileShown) step.whileShown();
            close(open, step.action);
            --stepsUnderWay_;
          },
          Qt::QueuedConnection);
    }
    Answer answer{open};  // named: GCC 12 destroys a co_await's temporaries twice
    co_return co_await answer;
  }
  void working(std::optional<QString> message) override {
    if (message) progress.push_back(*message);
    panel = message;
    if (!message && whileHiding) whileHiding();
  }
  void dismiss() override {
    ++dismissals;
    if (open_) close(open_, LibraryRecoveryAction::cancel);
  }

  bool showing() const { return open_ != nullptr; }
  // Every step of the script has answered its dialog.
  bool scriptDone() const { return script.empty() && stepsUnderWay_ == 0; }
  // Answers the open dialog.
  void answer(LibraryRecoveryAction action) {
    if (open_) close(open_, action);
  }

  std::deque<Step> script;
  std::vector<LibraryRecoveryDialog> dialogs;
  std::vector<QString> progress;  // every message shown, in order
  std::optional<QString> panel;   // the panel's message now
  std::function<void()> whileHiding;
  int dismissals = 0;

 private:
  struct Open {
    std::optional<LibraryRecoveryAction> action;
    std::coroutine_handle<> waiter;
  };
  struct Answer {
    std::shared_ptr<Open> open;
    bool await_ready() const noexcept { return open->action.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) { open->waiter = waiter; }
    LibraryRecoveryAction await_resume() const { return *open->action; }
  };

  void close(std::shared_ptr<Open> open, LibraryRecoveryAction action) {
    if (open->action) return;
    open->action = action;
    if (open_ == open) open_.reset();
    // A modal loop returns once the call that ended it has returned.
    if (open->waiter) {
      QMetaObject::invokeMethod(qApp, [waiter = open->waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
  }

  std::shared_ptr<Open> open_;
  int stepsUnderWay_ = 0;
};

}  // namespace pallimer::testing
