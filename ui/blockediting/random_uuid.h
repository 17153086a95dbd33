#pragma once

#include "document/uuid.h"

namespace pallimer {

// A version 4 (random) UUID, for blocks and runs that the editor creates.
Uuid randomUuid();

}  // namespace pallimer
