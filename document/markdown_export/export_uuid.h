// UUIDs as the export reads them: 16 bytes, compared as bytes, so letter case never matters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace semantic_export {

using Uuid = std::array<std::uint8_t, 16>;

// Only the 36-character hyphenated form, letters in either case: the form of document ids.
std::optional<Uuid> parse_hyphenated_uuid(std::string_view text);

// The hyphenated form, 32 digits without hyphens, the hyphenated form in curly brackets, or after
// the prefix "urn:uuid:": the forms accepted as destination keys.
std::optional<Uuid> parse_uuid_any_form(std::string_view text);

}  // namespace semantic_export
