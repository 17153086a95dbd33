// A JSON reader that keeps values as their exact source text ("raw values") and decodes a value only
// when it is looked at: an object is read member by member, an array element by element, a string
// into its UTF-8 text. Every function reports any fault as "no value"; the caller decides what that means.
//
// Scanning is iterative, so deeply nested input cannot exhaust the stack.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace semantic_export::json {

// One JSON value exactly as written in the input, without the whitespace around it.
using RawValue = std::string_view;

// The members of one object: decoded name to raw value, ordered by name; a name occurs once.
using Fields = std::map<std::string, RawValue, std::less<>>;

// The whole text as exactly one JSON value with optional JSON whitespace around it. The text must be
// well-formed UTF-8.
std::optional<RawValue> read_text(std::string_view text);

// Each reads a raw value as one value of its kind; any other value or any fault gives nothing.
std::optional<std::string> read_string(RawValue value);
std::optional<std::vector<RawValue>> read_array(RawValue value);
std::optional<Fields> read_object(RawValue value);  // also nothing when a decoded name repeats

}  // namespace semantic_export::json
