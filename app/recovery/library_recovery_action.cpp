/*
 * Maps each recovery choice to its button title. The switch has no default, so a compiler that
 * warns about unhandled enumerators can point out an action added without a title.
 */
#include "app/recovery/library_recovery_action.h"

namespace pallimer {

QString buttonTitle(LibraryRecoveryAction action) {
  switch (action) {
    case LibraryRecoveryAction::retry: return QStringLiteral(u"Try Again");
    case LibraryRecoveryAction::local: return QStringLiteral(u"Restore Backup…");
    case LibraryRecoveryAction::remote: return QStringLiteral(u"Recover from Sync…");
    case LibraryRecoveryAction::restore: return QStringLiteral(u"Restore");
    case LibraryRecoveryAction::cancel: return QStringLiteral(u"Cancel");
    case LibraryRecoveryAction::quit: return QStringLiteral(u"Quit");
    case LibraryRecoveryAction::update: return QStringLiteral(u"Check for Updates…");
    case LibraryRecoveryAction::settings: return QStringLiteral(u"Open Account Settings…");
    case LibraryRecoveryAction::continueEditing: return QStringLiteral(u"Continue");
  }
  // A value outside the enumerators ends here and gives a null QString.
  return {};
}

}  // namespace pallimer
