// Conversions between the document layer's UTF-8 texts and the UTF-16 units that the editor's
// offsets count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace blockediting::utf16 {

// fromUtf8 takes valid UTF-8, as the document layer keeps it. toUtf8 turns an unpaired surrogate
// (from a broken paste, say) into U+FFFD, so that a document never holds invalid text.
std::u16string fromUtf8(std::string_view text);
std::string toUtf8(std::u16string_view text);

// The number of UTF-16 units that the valid UTF-8 text occupies.
std::int64_t lengthOfUtf8(std::string_view text);

// The byte offset in valid UTF-8 of the UTF-16 offset `units`; none when that offset lies between
// the two halves of a surrogate pair or past the end.
std::optional<std::size_t> utf8OffsetOf(std::string_view text, std::int64_t units);

}  // namespace blockediting::utf16
