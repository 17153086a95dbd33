// How test failures show a diagnosis: corruption(storage), updateRequired(3), unknown.
#pragma once

#include <ostream>

#include "app/library_backup/library_failure_diagnosis.h"

namespace pallimer {

inline void PrintTo(const LibraryFailureDiagnosis& diagnosis, std::ostream* out) { *out << diagnosis.text(); }

}  // namespace pallimer
