// What the user can choose in a recovery dialog, one button each.
#pragma once

#include <QString>

namespace pallimer {

enum class LibraryRecoveryAction {
  retry,            // open the library again
  local,            // restore from the validated local backup (a confirmation follows)
  remote,           // download the account's synced copy (a confirmation follows)
  restore,          // confirm the restore a confirmation dialog shows
  cancel,           // decline; also what a dismissed dialog answers
  quit,             // quit the application
  update,           // run the software-update check
  settings,         // open the settings window to sign in
  continueEditing,  // close the success dialog
};

// The title of the action's button.
QString buttonTitle(LibraryRecoveryAction action);

}  // namespace pallimer
