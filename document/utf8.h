// UTF-8 as the document layer keeps every text: validation, encoding of one scalar, and walking a
// valid text scalar by scalar.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace document::utf8 {

bool isAscii(std::string_view bytes);

// Strict: refuses overlong forms, surrogates (U+D800 to U+DFFF), values above U+10FFFF, stray
// continuation bytes and sequences cut short.
bool isValid(std::string_view bytes);

// The bytes as valid UTF-8: each malformed sequence becomes one U+FFFD, valid text is unchanged.
// For texts from outside (SQLite's messages and cells) that must be shown, never refused.
std::string repaired(std::string_view bytes);

// The scalar must not be a surrogate and must not exceed U+10FFFF.
void append(std::string& out, char32_t scalar);

// Decode the scalar that starts (next) or ends (previous) at position and move the position past
// it. Texts are valid UTF-8; should one not be, a malformed sequence reads as U+FFFD and nothing
// outside the text is read.
char32_t next(std::string_view text, std::size_t& position);
char32_t previous(std::string_view text, std::size_t& position);

}  // namespace document::utf8
