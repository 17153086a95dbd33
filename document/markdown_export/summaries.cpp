#include "document/markdown_export/summaries.h"

#include <vector>

#include "document/unicode_text.h"

namespace semantic_export {

namespace {

constexpr std::size_t kTitleGraphemes = 80;
constexpr std::size_t kPreviewGraphemes = 120;
constexpr char32_t kZeroWidthSpace = 0x200B;

// Lines as extended grapheme clusters give them: a cluster that is exactly a line feed ends a line.
// A line feed is a cluster of its own except after a carriage return, whose cluster it joins, so a
// carriage return and line feed stay inside the line.
std::vector<std::string_view> grapheme_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t line_start = 0;
  for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n', feed + 1)) {
    if (feed > 0 && text[feed - 1] == '\r') continue;
    lines.push_back(text.substr(line_start, feed - line_start));
    line_start = feed + 1;
  }
  lines.push_back(text.substr(line_start));
  return lines;
}

std::string first_graphemes(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, document::unicode::graphemePrefixLength(text, count)));
}

bool is_preview_blank(char32_t scalar) { return document::unicode::isWhiteSpace(scalar) || scalar == kZeroWidthSpace; }

}  // namespace

bool whitespace(char32_t scalar) {
  return scalar == 0x0009 || scalar == 0x0020 || scalar == 0x00A0 || scalar == 0x1680 ||
     (scalar >= 0x2000 && scalar <= 0x200B) || scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

std::pair<std::string, std::string> summaries(std::string_view plain_text) {
  std::vector<std::string_view> lines = grapheme_lines(plain_text);
  std::size_t title_line = 0;
  while (title_line < lines.size() && document::unicode::trimScalars(lines[title_line], whitespace).empty()) ++title_line;
  if (title_line == lines.size()) return {std::string(kUntitledTitle), std::string(kEmptyPreview)};

  std::string title = first_graphemes(document::unicode::trimScalars(lines[title_line], whitespace), kTitleGraphemes);

  std::string rest;
  for (std::size_t i = title_line + 1; i < lines.size(); ++i) {
    if (i > title_line + 1) rest += ' ';
    rest += lines[i];
  }
  std::string_view preview = document::unicode::trimScalars(rest, is_preview_blank);
  if (preview.empty()) return {title, std::string(kEmptyPreview)};
  return {title, first_graphemes(preview, kPreviewGraphemes)};
}

}  // namespace semantic_export
