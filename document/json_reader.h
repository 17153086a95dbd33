// The codec's own strict JSON reader: RFC 8259 and nothing more (no comments, trailing commas,
// single quotes, bare words, leading plus signs or leading zeros), plus two limits: values nest at
// most 128 levels deep, and a key may not repeat within one object (canonically equivalent keys
// count as the same key). Strings must be valid UTF-8 with no raw control bytes; escapes of lone
// surrogates are refused. Every refusal is invalidJSON, except a repeated key (duplicateKey).
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "document/expected.h"
#include "document/json_value.h"
#include "document/semantic_document_error.h"

namespace document {

inline constexpr int kJSONMaximumDepth = 128;

// A read input. Its texts are views into the input bytes, which must outlive it, or into
// `madeTexts`, which holds the strings that escapes or normalisation changed (a deque, so that
// they never move). Most texts need no copy at all.
struct JSONDocument {
  JSONValue root;
  std::deque<std::string> madeTexts;
};

// Reads one whole input: whitespace, one value, whitespace, and nothing after it.
Expected<JSONDocument, SemanticDocumentError> readJSON(std::string_view input);

}  // namespace document
