// The last step of the process after its application object is gone: work that the models
// cancelled as they were taken down ends before the process does.
#pragma once

#include <chrono>

namespace pallimer {

// How long the process waits for work still under way (platform::WorkBeforeExit) at its end.
inline constexpr std::chrono::seconds kPendingWorkLimit{5};

// A cancelled wait (a scheduled library backup, a save or commit timer) resumes through an event
// posted to the main thread and hands its timer to deleteLater; once the event loop has returned,
// neither is delivered by itself. File work still under way (platform::WorkBeforeExit) is waited
// for first, at most kPendingWorkLimit, with the event loop running so that its coroutines resume.
// Then delivers what is posted, so that no coroutine stays suspended and no timer stays allocated
// when the process exits.
void finishCancelledWork();

}  // namespace pallimer
