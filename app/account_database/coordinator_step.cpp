#include "app/account_database/coordinator_step.h"

namespace pallimer {

std::string_view coordinatorStepName(CoordinatorStep step) {
  switch (step) {
    case CoordinatorStep::leaveRemoteHeadCleared: return "leaveRemoteHeadCleared";
    case CoordinatorStep::leaveTransportDrained: return "leaveTransportDrained";
    case CoordinatorStep::leaveCheckpointed: return "leaveCheckpointed";
    case CoordinatorStep::leaveStoreDrained: return "leaveStoreDrained";
    case CoordinatorStep::leaveSyncRemoteCleared: return "leaveSyncRemoteCleared";
    case CoordinatorStep::leaveDeletionsFinished: return "leaveDeletionsFinished";
    case CoordinatorStep::deletionCopyNamed: return "deletionCopyNamed";
    case CoordinatorStep::deletionCopied: return "deletionCopied";
    case CoordinatorStep::deletionCopyCleared: return "deletionCopyCleared";
    case CoordinatorStep::deletionCopyValidated: return "deletionCopyValidated";
    case CoordinatorStep::deletionFinished: return "deletionFinished";
  }
  return "unknown";
}

}  // namespace pallimer
