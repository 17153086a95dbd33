// How the account database coordination drives the holder of the live library (the note store):
// in the order checkpoint, drain, its own registry work, reopen. All three run on the main thread
// and throw; the coordinator awaits them there.
#pragma once

#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QUrl>

namespace pallimer {

class AccountDatabaseLifecycle {
 public:
  virtual ~AccountDatabaseLifecycle() = default;

  // Saves the pending edits and commits them with message; the head commit's hash afterwards,
  // none when the library has no commit.
  virtual QCoro::Task<std::optional<std::string>> checkpoint(std::string message) = 0;
  // Stops save and commit work, checkpoints and lets go of the database file. Without
  // preservingPresentation the notes shown are cleared; with it they stay on screen.
  virtual QCoro::Task<void> drain(bool preservingPresentation) = 0;
  // Opens databaseURL as the live library and returns once its first load has finished.
  virtual QCoro::Task<void> reopen(QUrl databaseURL) = 0;
};

}  // namespace pallimer
