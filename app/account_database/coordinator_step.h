// The named steps of the coordinator's flows, handed to a step probe as each one is reached. Crash
// tests kill the process there; the product passes no probe.
#pragma once

#include <functional>
#include <string_view>

namespace pallimer {

enum class CoordinatorStep {
  // Leaving an account.
  leaveRemoteHeadCleared,  // the active account's stored remote head is cleared
  leaveTransportDrained,   // the transport let go of the account
  leaveCheckpointed,       // the live library's edits are committed
  leaveStoreDrained,       // the note store let go of the live file
  leaveSyncRemoteCleared,  // the live file has no account remote any more
  leaveDeletionsFinished,  // pending deletions are finished
  // Finishing a pending account deletion.
  deletionCopyNamed,       // a new local library file is named, not yet written
  deletionCopied,          // the active database is copied there and flushed
  deletionCopyCleared,     // the copy has no account remote
  deletionCopyValidated,   // the copy is a usable notes library
  deletionFinished,        // the registry no longer has the account
};

std::string_view coordinatorStepName(CoordinatorStep step);

// Called on the main thread as each step is reached.
using CoordinatorStepProbe = std::function<void(CoordinatorStep)>;

}  // namespace pallimer
