/*
 * Lists the lines of a container or document with their UTF-16 ranges in the plain text. The
 * document overload passes a running offset to the container overload, which steps one past each
 * line for its line feed.
 */
#include "block_paragraph.h"

#include <algorithm>

#include "utf16_text.h"

namespace blockediting {

std::vector<BlockParagraph> paragraphsOf(const SemanticContainer& container, std::int64_t offset) {
  const std::u16string text = utf16::fromUtf8(container.plainText());
  std::vector<BlockParagraph> paragraphs;
  std::size_t start = 0;
  while (true) {
    // Without a further line feed, find returns npos, the largest value, and min turns it into the
    // text's size, which ends the loop.
    const std::size_t end = std::min(text.find(u'\n', start), text.size());
    const auto length = static_cast<std::int64_t>(end - start);
    paragraphs.push_back({container.id, container.kind, container.checked, text.substr(start, end - start),
                          TextRange{offset, length}});
    offset += length + 1;
    if (end == text.size()) break;
    start = end + 1;
  }
  return paragraphs;
}

std::vector<BlockParagraph> paragraphsOf(const SemanticDocument& document) {
  std::vector<BlockParagraph> paragraphs;
  std::int64_t offset = 0;
  for (const SemanticContainer& container : document.containers) {
    std::vector<BlockParagraph> lines = paragraphsOf(container, offset);
    // back() is valid because even an empty container yields one paragraph.
    offset = lines.back().range.end() + 1;
    std::move(lines.begin(), lines.end(), std::back_inserter(paragraphs));
  }
  return paragraphs;
}

std::size_t lineCount(const SemanticContainer& container) {
  std::size_t count = 1;
  // Counting bytes works without decoding, as no multi-byte UTF-8 sequence contains a line feed
  // byte.
  for (const SemanticTextRun& run : container.runs) count += std::count(run.text.begin(), run.text.end(), '\n');
  return count;
}

}  // namespace blockediting
