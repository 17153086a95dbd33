// What the recovery controller needs of the windows: one modal dialog at a time and a progress
// panel. Main thread only.
#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/recovery/library_recovery_dialog.h"

namespace pallimer {

class LibraryRecoveryPresenting {
 public:
  virtual ~LibraryRecoveryPresenting() = default;

  // Shows the dialog modally and answers the action chosen; cancel when it was dismissed.
  virtual QCoro::Task<LibraryRecoveryAction> present(LibraryRecoveryDialog dialog) = 0;
  // Shows the progress panel with message, replacing one already shown; none hides it.
  virtual void working(std::optional<QString> message) = 0;
  // Ends the dialog present is showing, which then answers cancel; nothing when none is shown.
  virtual void dismiss() = 0;
};

}  // namespace pallimer
