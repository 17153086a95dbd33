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

std::size_t lineFeedsIn(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The counts of each line of `text` from `first` up to (not including) `end`, line feeds apart.
std::vector<TextCounts> countLines(std::string_view text, std::size_t first, std::size_t end) {
  std::size_t start = 0;
  for (std::size_t line = 0; line < first; ++line) start = text.find('\n', start) + 1;
  std::vector<TextCounts> counts;
  counts.reserve(end - first);
  for (std::size_t line = first; line < end; ++line) {
    const std::size_t stop = std::min(text.find('\n', start), text.size());
    counts.push_back(TextCounts::of(QString::fromUtf8(text.data() + start, static_cast<qsizetype>(stop - start))));
    start = stop + 1;
  }
  return counts;
}

}  // namespace

// Words and clusters never reach across a line feed, except a carriage return and the line feed
// after it, which make one character: a block counts as its lines and the line feeds between them,
// and a change recounts only the lines between the text it kept at its start and at its end.
void NoteTextCounter::recount(Block& block, std::string text) {
  const std::string_view old = block.text;
  const std::size_t shorter = std::min(old.size(), text.size());
  const auto prefix = static_cast<std::size_t>(std::mismatch(old.begin(), old.begin() + shorter, text.begin()).first - old.begin());
  const auto suffix = static_cast<std::size_t>(
      std::mismatch(old.rbegin(), old.rbegin() + (shorter - prefix), text.rbegin()).first - old.rbegin());
  // Lines wholly in the kept start and in the kept end stay as they were counted.
  const std::size_t keptBefore = block.lines.empty() ? 0 : lineFeedsIn(std::string_view(text).substr(0, prefix));
  const std::size_t keptAfter = block.lines.empty() ? 0 : lineFeedsIn(std::string_view(text).substr(text.size() - suffix));
  const std::size_t lines = lineFeedsIn(text) + 1;
  std::vector<TextCounts> changed = countLines(text, keptBefore, lines - keptAfter);
  linesCounted_ += static_cast<std::int64_t>(changed.size());
  const auto from = block.lines.begin() + static_cast<std::ptrdiff_t>(keptBefore);
  block.lines.insert(block.lines.erase(from, block.lines.end() - static_cast<std::ptrdiff_t>(keptAfter)),
                     changed.begin(), changed.end());
  block.text = std::move(text);

  block.counts = {};
  for (const TextCounts& line : block.lines) {
    block.counts.words += line.words;
    block.counts.characters += line.characters;
  }
  const auto feeds = static_cast<std::int64_t>(lines - 1);
  const std::string_view shown = block.text;
  std::int64_t joined = 0;  // carriage returns the line feed after them joins
  for (std::size_t at = shown.find('\n'); at != std::string_view::npos; at = shown.find('\n', at + 1)) {
    joined += at > 0 && shown[at - 1] == '\r';
  }
  block.counts.characters += feeds - joined;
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
