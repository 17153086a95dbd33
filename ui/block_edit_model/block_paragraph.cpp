#include "block_paragraph.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <string_view>
#include <utility>

#include "utf16_text.h"

namespace blockediting {

namespace {

// One line of a container's text, read in place.
struct LineText {
  const SemanticContainer* container;
  std::string_view text;  // UTF-8, without its line feed
};

// The lines of the containers in order. A container of several runs reads from its joined text,
// kept in `joined`, which must outlive the lines.
std::vector<LineText> linesOf(std::span<const SemanticContainer> containers, std::deque<std::string>& joined) {
  std::vector<LineText> lines;
  for (const SemanticContainer& container : containers) {
    std::string_view text;
    if (container.runs.size() == 1) {
      text = container.runs.front().text;
    } else if (container.runs.size() > 1) {
      text = joined.emplace_back(container.plainText());
    }
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find('\n', start);
      lines.push_back({&container, text.substr(start, end == std::string_view::npos ? end : end - start)});
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  return lines;
}

BlockParagraph paragraphOf(const LineText& line, std::int64_t offset) {
  std::u16string text = utf16::fromUtf8(line.text);
  const auto length = static_cast<std::int64_t>(text.size());
  return {line.container->id, line.container->kind, line.container->checked, std::move(text), TextRange{offset, length}};
}

// Whether two lines are shown alike: the same text in the formats of the same kind and checked state.
bool showsAlike(const LineText& a, const LineText& b) {
  return a.text == b.text && a.container->kind == b.container->kind && a.container->checked == b.container->checked;
}

// How many lines at the start and at the end of both lists show alike, leaving at least one line of
// each list between them: the text view replaces lines, never only inserts or removes them, so a
// line added or taken away takes the line before it along (or the one after it, at the start).
std::pair<std::size_t, std::size_t> keptLines(const std::vector<LineText>& old, const std::vector<LineText>& now) {
  const std::size_t shorter = std::min(old.size(), now.size());
  std::size_t prefix = 0;
  while (prefix < shorter && showsAlike(old[prefix], now[prefix])) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && showsAlike(old[old.size() - 1 - suffix], now[now.size() - 1 - suffix])) ++suffix;
  if (prefix + suffix == shorter) {
    if (prefix > 0) {
      --prefix;
    } else {
      --suffix;
    }
  }
  return {prefix, suffix};
}

}  // namespace

std::vector<BlockParagraph> paragraphsOf(const SemanticContainer& container, std::int64_t offset) {
  std::deque<std::string> joined;
  std::vector<BlockParagraph> paragraphs;
  for (const LineText& line : linesOf(std::span(&container, 1), joined)) {
    paragraphs.push_back(paragraphOf(line, offset));
    offset = paragraphs.back().range.end() + 1;
  }
  return paragraphs;
}

std::vector<BlockParagraph> paragraphsOf(const SemanticDocument& document) {
  std::vector<BlockParagraph> paragraphs;
  std::int64_t offset = 0;
  for (const SemanticContainer& container : document.containers) {
    std::vector<BlockParagraph> lines = paragraphsOf(container, offset);
    offset = lines.back().range.end() + 1;
    std::move(lines.begin(), lines.end(), std::back_inserter(paragraphs));
  }
  return paragraphs;
}

std::size_t lineCount(const SemanticContainer& container) {
  std::size_t count = 1;
  for (const SemanticTextRun& run : container.runs) count += std::count(run.text.begin(), run.text.end(), '\n');
  return count;
}

ChangedParagraphs replaceParagraphs(std::vector<BlockParagraph>& paragraphs, std::size_t firstLine,
                                    std::span<const SemanticContainer> before,
                                    std::span<const SemanticContainer> after) {
  std::deque<std::string> joined;
  const std::vector<LineText> old = linesOf(before, joined);
  const std::vector<LineText> now = linesOf(after, joined);
  assert(!old.empty() && !now.empty() && firstLine + old.size() <= paragraphs.size());
  const auto [prefix, suffix] = keptLines(old, now);
  const std::size_t removed = old.size() - prefix - suffix;
  const std::size_t inserted = now.size() - prefix - suffix;

  const std::size_t first = firstLine + prefix;
  std::int64_t offset = paragraphs[first].range.location;
  const std::int64_t oldEnd = paragraphs[first + removed - 1].range.end();
  std::vector<BlockParagraph> made;
  made.reserve(inserted);
  for (std::size_t i = prefix; i < prefix + inserted; ++i) {
    made.push_back(paragraphOf(now[i], offset));
    offset = made.back().range.end() + 1;
  }
  const std::int64_t shift = made.back().range.end() - oldEnd;
  const auto at = paragraphs.begin() + static_cast<std::ptrdiff_t>(first);
  paragraphs.insert(paragraphs.erase(at, at + static_cast<std::ptrdiff_t>(removed)), std::make_move_iterator(made.begin()),
                    std::make_move_iterator(made.end()));

  // Kept lines may now belong to another container, as when two containers were joined.
  for (std::size_t i = 0; i < prefix; ++i) paragraphs[firstLine + i].containerID = now[i].container->id;
  const std::size_t behind = first + inserted;
  for (std::size_t i = 0; i < suffix; ++i) paragraphs[behind + i].containerID = now[prefix + inserted + i].container->id;
  for (std::size_t i = behind; i < paragraphs.size(); ++i) paragraphs[i].range.location += shift;
  return {first, removed, inserted};
}

}  // namespace blockediting
