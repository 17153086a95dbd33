// The codec's own strict JSON reader: RFC 8259 and nothing more (no comments, trailing commas,
// single quotes, bare words, leading plus signs or leading zeros), plus two limits: values nest at
// most 128 levels deep, and a key may not repeat within one object (canonically equivalent keys
// count as the same key). Strings must be valid UTF-8 with no raw control bytes; escapes of lone
// surrogates are refused. Every refusal is invalidJSON, except a repeated key (duplicateKey).
#pragma once

#include <string_view>

#include "document/expected.h"
#include "document/json_value.h"
#include "document/semantic_document_error.h"

namespace pallimer {

inline constexpr int kJSONMaximumDepth = 128;

// Reads one whole input: whitespace, one value, whitespace, and nothing after it.
Expected<JSONValue, SemanticDocumentError> readJSON(std::string_view input);

}  // namespace pallimer
