/*
 * Starts the process with no probe set, so reporting a step does nothing.
 */
#include "app/account_sync/note_merge/note_merge_step_probe.h"

namespace pallimer {

NoteMergeStepProbe noteMergeStepProbe = nullptr;

}  // namespace pallimer
