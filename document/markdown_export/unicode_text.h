// The Unicode services the export needs, over ICU: UTF-8 decoding, normalisation form C, the
// White_Space property and extended grapheme clusters (UAX #29). Every function takes and gives UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace semantic_export::unicode {

bool is_valid_utf8(std::string_view text);

// Decodes the scalar starting at byte `offset` of well-formed UTF-8 and moves `offset` past it.
char32_t next_scalar(std::string_view text, std::size_t& offset);
// Decodes the scalar ending at byte `offset` of well-formed UTF-8 and moves `offset` to its start.
char32_t previous_scalar(std::string_view text, std::size_t& offset);

std::string to_nfc(std::string_view text);

bool is_white_space(char32_t scalar);

// Byte offsets of every extended grapheme cluster boundary, 0 and text.size() included
// (just {0} for an empty text).
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// The first `count` grapheme clusters of `text` (the whole text when it has fewer).
std::string_view first_graphemes(std::string_view text, std::size_t count);

}  // namespace semantic_export::unicode
