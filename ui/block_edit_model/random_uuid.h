#pragma once

#include "document_types.h"

namespace blockediting {

// A version 4 (random) UUID, for blocks and runs that the editor creates.
Uuid randomUuid();

}  // namespace blockediting
