// The title and preview of a document, from its plain text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace semantic_export {

inline constexpr std::string_view kUntitledTitle = "New Note";
inline constexpr std::string_view kEmptyPreview = "No additional text";

// The library's own blank characters, trimmed from the title line: horizontal spaces only, never
// a line break.
bool whitespace(char32_t scalar);

// Title (at most 80 grapheme clusters) and preview (at most 120).
std::pair<std::string, std::string> summaries(std::string_view plain_text);

}  // namespace semantic_export
