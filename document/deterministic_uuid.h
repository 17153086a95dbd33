// Identifiers derived from a text seed alone, for the blocks and runs of documents converted from
// legacy plain-text notes: the same note always gets the same identifiers. They are persisted, so
// the derivation must never change.
#pragma once

#include <string_view>

#include "document/uuid.h"

namespace document {

Uuid deterministicUUID(std::string_view seed);

}  // namespace document
