// Reading a UUID member of stored JSON: shared by the stored-document and legacy-notes decoders.
#pragma once

#include <string_view>

#include "document/expected.h"
#include "document/json_value.h"
#include "document/semantic_document_error.h"
#include "document/uuid.h"

namespace document {

// The member must be present and a string in the hyphenated UUID form (either case); otherwise
// invalidValue with the label.
Expected<Uuid, SemanticDocumentError> uuidMember(const JSONObject& object, std::string_view key, std::string_view label);

}  // namespace document
