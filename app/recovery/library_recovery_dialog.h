// A recovery dialog as a plain value, and the functions that word every dialog and failure of the
// recovery flow. Pure: callable from any thread.
#pragma once

#include <exception>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>

#include "app/library_backup/library_failure_diagnosis.h"
#include "app/recovery/library_recovery_action.h"

namespace pallimer {

struct LibraryRecoveryDialog {
  QString title;
  QString explanation;  // paragraphs separated by an empty line
  std::vector<LibraryRecoveryAction> actions;  // one button each, in order; the first is the default

  bool operator==(const LibraryRecoveryDialog&) const = default;

  // The dialog of a library that cannot be opened. local: a local restore is prepared; remote: the
  // synced copy may be offered (local wins); notice: a last paragraph; signIn: offer the settings.
  static LibraryRecoveryDialog main(const LibraryFailureDiagnosis& diagnosis, bool local, bool remote,
                                    const std::optional<QString>& notice, bool signIn);
  // Asks before a copy saved (local) or downloaded (remote) at savedAt replaces the library.
  static LibraryRecoveryDialog confirmation(const QDateTime& savedAt, bool remote);
  // After a restore has reopened the library.
  static LibraryRecoveryDialog success();
  // A copy, local or synced, that needs a newer version of the application.
  static LibraryRecoveryDialog updateRequired(bool remote);
  // One sentence for the user about any failure of the flow. synced: the flow has sync services, so
  // a connection may be what failed.
  static QString failureMessage(const std::exception_ptr& error, bool synced);
};

}  // namespace pallimer
