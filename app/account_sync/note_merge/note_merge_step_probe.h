// A seam for crash tests: the import and the merge report each durable step by name before going
// on. The product never sets it; a test sets it to stop (or kill) its process at a named step.
#pragma once

#include <string_view>

namespace pallimer {

using NoteMergeStepProbe = void (*)(std::string_view step);

// Null unless a test set it.
extern NoteMergeStepProbe noteMergeStepProbe;

inline void reachNoteMergeStep(std::string_view step) {
  if (noteMergeStepProbe != nullptr) noteMergeStepProbe(step);
}

}  // namespace pallimer
