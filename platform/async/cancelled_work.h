// The last step of the process after its application object is gone: work that the models
// cancelled as they were taken down ends before the process does.
#pragma once

namespace platform {

// A cancelled wait (a scheduled library backup, a save or commit timer) resumes through an event
// posted to the main thread and hands its timer to deleteLater; once the event loop has returned,
// neither is delivered by itself. Delivers both, so that no coroutine stays suspended and no timer
// stays allocated when the process exits.
void finishCancelledWork();

}  // namespace platform
