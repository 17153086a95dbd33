#include "ui/notes_window/text_counts.h"

#include <QTextBoundaryFinder>
#include <algorithm>

#include "document/unicode_text.h"

namespace pallimer {

TextCounts TextCounts::of(const QString& text) {
  TextCounts counts;
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
  bool inWord = false;
  for (qsizetype start = 0; start < text.size();) {
    qsizetype end = clusters.toNextBoundary();
    if (end < 0) end = text.size();
    char32_t first = text[start].unicode();
    if (text[start].isHighSurrogate() && start + 1 < end) first = QChar::surrogateToUcs4(text[start], text[start + 1]);
    const bool separator = document::unicode::isWhiteSpace(first);
    if (!separator && !inWord) ++counts.words;
    inWord = !separator;
    ++counts.characters;
    start = end;
  }
  return counts;
}

namespace {

// Whether the container's runs, joined, are `text`, without joining them.
bool holdsText(const document::SemanticContainer& container, std::string_view text) {
  std::size_t at = 0;
  for (const document::SemanticTextRun& run : container.runs) {
    if (text.substr(at, run.text.size()) != run.text) return false;
    at += run.text.size();
  }
  return at == text.size();
}

}  // namespace

// Words and clusters never reach across a line feed, except a carriage return and the line feed
// after it, which make one character: a block counts as its lines and the line feeds between them,
// and a change recounts only the lines between the text it kept at its start and at its end. The
// kept lines are found from their lengths, without reading the text again.
void NoteTextCounter::recount(Block& block, std::string text) {
  const std::string_view old = block.text;
  const std::size_t shorter = std::min(old.size(), text.size());
  const auto prefix = static_cast<std::size_t>(std::mismatch(old.begin(), old.begin() + shorter, text.begin()).first - old.begin());
  const auto suffix = static_cast<std::size_t>(
      std::mismatch(old.rbegin(), old.rbegin() + (shorter - prefix), text.rbegin()).first - old.rbegin());
  std::vector<Line>& lines = block.lines;
  // Kept before: lines whose text and line feed lie in the kept start.
  std::size_t keptBefore = 0;
  std::size_t start = 0;
  while (keptBefore < lines.size() && start + lines[keptBefore].bytes < prefix) start += lines[keptBefore++].bytes + 1;
  // Kept after: lines whose text and the line feed before them lie in the kept end.
  std::size_t keptAfter = 0;
  std::size_t end = old.size();  // where the last line not yet kept ends
  while (keptAfter + keptBefore + 1 < lines.size()) {
    const std::size_t bytes = lines[lines.size() - 1 - keptAfter].bytes;
    if (end - bytes < old.size() - suffix + 1) break;
    end -= bytes + 1;
    ++keptAfter;
  }
  // The lines between, read from the new text.
  std::vector<Line> changed;
  const std::size_t stop = text.size() - (old.size() - end);
  for (std::size_t at = start;;) {
    const std::size_t feed = std::min(text.find('\n', at), stop);
    const std::string_view line = std::string_view(text).substr(at, feed - at);
    changed.push_back({line.size(), TextCounts::of(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))),
                       !line.empty() && line.back() == '\r'});
    if (feed == stop) break;
    at = feed + 1;
  }
  linesCounted_ += static_cast<std::int64_t>(changed.size());
  const auto first = lines.begin() + static_cast<std::ptrdiff_t>(keptBefore);
  lines.insert(lines.erase(first, lines.end() - static_cast<std::ptrdiff_t>(keptAfter)), changed.begin(), changed.end());
  block.text = std::move(text);

  block.counts = {};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    block.counts.words += lines[i].counts.words;
    block.counts.characters += lines[i].counts.characters;
    // The line feed after a line, one character with a carriage return before it.
    if (i + 1 < lines.size() && !lines[i].carriageReturn) ++block.counts.characters;
  }
}

TextCounts NoteTextCounter::count(const document::SemanticDocument& document) {
  // Blocks that are gone are dropped once they outnumber the ones shown.
  if (blocks_.size() > 2 * document.containers.size()) blocks_.clear();
  TextCounts total;
  bool afterCarriageReturn = false;
  for (std::size_t i = 0; i < document.containers.size(); ++i) {
    const document::SemanticContainer& container = document.containers[i];
    if (i > 0 && !afterCarriageReturn) ++total.characters;
    Block& block = blocks_[container.id];
    if (block.lines.empty() || !holdsText(container, block.text)) {
      recount(block, container.plainText());
      ++blocksCounted_;
    }
    total.words += block.counts.words;
    total.characters += block.counts.characters;
    afterCarriageReturn = !block.text.empty() && block.text.back() == '\r';
  }
  return total;
}

}  // namespace pallimer
