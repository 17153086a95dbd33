#include "summaries.h"

#include <vector>

#include "unicode_text.h"

namespace semantic_export {

namespace {

constexpr std::size_t kTitleGraphemes = 80;
constexpr std::size_t kPreviewGraphemes = 120;
constexpr char32_t kZeroWidthSpace = 0x200B;

// Lines by grapheme cluster: only a cluster that is exactly a line feed ends a line, so a carriage
// return with its line feed (one cluster) stays inside the line.
std::vector<std::string_view> grapheme_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::vector<std::size_t> boundaries = unicode::grapheme_boundaries(text);
    std::size_t line_start = 0;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        std::string_view cluster = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (cluster == "\n") {
            lines.push_back(text.substr(line_start, boundaries[i] - line_start));
            line_start = boundaries[i + 1];
        }
    }
    lines.push_back(text.substr(line_start));
    return lines;
}

template <typename Predicate>
std::string_view trim(std::string_view text, Predicate is_trimmed) {
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (!is_trimmed(unicode::next_scalar(text, at))) break;
        start = at;
    }
    std::size_t end = text.size();
    for (std::size_t at = text.size(); at > start;) {
        if (!is_trimmed(unicode::previous_scalar(text, at))) break;
        end = at;
    }
    return text.substr(start, end - start);
}

}  // namespace

bool whitespace(char32_t scalar) {
    return scalar == 0x0009 || scalar == 0x0020 || scalar == 0x00A0 || scalar == 0x1680 ||
           (scalar >= 0x2000 && scalar <= 0x200B) || scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

std::pair<std::string, std::string> summaries(std::string_view plain_text) {
    std::vector<std::string_view> lines = grapheme_lines(plain_text);
    std::size_t title_line = 0;
    while (title_line < lines.size() && trim(lines[title_line], whitespace).empty()) ++title_line;
    if (title_line == lines.size()) return {std::string(kUntitledTitle), std::string(kEmptyPreview)};

    std::string title(unicode::first_graphemes(trim(lines[title_line], whitespace), kTitleGraphemes));

    std::string rest;
    for (std::size_t i = title_line + 1; i < lines.size(); ++i) {
        if (i > title_line + 1) rest += ' ';
        rest += lines[i];
    }
    std::string_view preview = trim(rest, [](char32_t scalar) {
        return unicode::is_white_space(scalar) || scalar == kZeroWidthSpace;
    });
    if (preview.empty()) return {title, std::string(kEmptyPreview)};
    return {title, std::string(unicode::first_graphemes(preview, kPreviewGraphemes))};
}

}  // namespace semantic_export
