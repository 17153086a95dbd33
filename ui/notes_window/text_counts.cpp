#include "ui/notes_window/text_counts.h"

#include <QTextBoundaryFinder>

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

TextCounts NoteTextCounter::count(const document::SemanticDocument& document) {
  // Blocks that are gone are dropped once they outnumber the ones shown.
  if (blocks_.size() > 2 * document.containers.size()) blocks_.clear();
  TextCounts total;
  bool afterCarriageReturn = false;
  for (std::size_t i = 0; i < document.containers.size(); ++i) {
    const document::SemanticContainer& container = document.containers[i];
    if (i > 0 && !afterCarriageReturn) ++total.characters;
    Block& block = blocks_[container.id];
    if (!holdsText(container, block.text)) {
      block.text = container.plainText();
      block.counts = TextCounts::of(QString::fromStdString(block.text));
      ++blocksCounted_;
    }
    total.words += block.counts.words;
    total.characters += block.counts.characters;
    afterCarriageReturn = !block.text.empty() && block.text.back() == '\r';
  }
  return total;
}

}  // namespace pallimer
