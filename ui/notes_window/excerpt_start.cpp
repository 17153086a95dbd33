#include "ui/notes_window/excerpt_start.h"

#include <algorithm>
#include <string_view>

#include "document/block_excerpt/block_excerpt.h"
#include "ui/note_views/block_excerpt_rendering.h"

namespace pallimer {
namespace {

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

bool isStructure(const document::SemanticContainer& container) {
  return container.kind != document::SemanticBlockKind::text;
}

// A copy of the document's first containers holding about `bytes` bytes of text, the last of them
// cut inside its runs (at a character boundary); `whole` when nothing was left out.
struct LeadingContainers {
  document::SemanticDocument document;
  bool whole = true;
};

LeadingContainers leadingContainers(const document::SemanticDocument& document, std::size_t bytes) {
  LeadingContainers leading;
  std::size_t taken = 0;
  for (const document::SemanticContainer& container : document.containers) {
    if (taken >= bytes) {
      leading.whole = false;
      break;
    }
    document::SemanticContainer copy{container.id, container.kind, container.checked, {}};
    for (const document::SemanticTextRun& run : container.runs) {
      if (taken >= bytes) {
        leading.whole = false;
        break;
      }
      std::size_t take = std::min(run.text.size(), bytes - taken);
      while (take < run.text.size() && isContinuationByte(run.text[take])) ++take;
      if (take < run.text.size()) leading.whole = false;
      copy.runs.push_back({run.id, run.text.substr(0, take), run.marks});
      taken += take;
    }
    leading.document.containers.push_back(std::move(copy));
    ++taken;  // the line feed between containers
  }
  return leading;
}

}  // namespace

bool hasBlockExcerpt(const document::SemanticDocument& document) {
  return !document.isOpaque() && std::ranges::any_of(document.containers, isStructure);
}

TextStart flattenedTextStart(const document::SemanticDocument& document, qsizetype length) {
  QString plain;
  qsizetype wanted = length;  // units of plain text to read before flattening what was read
  for (std::size_t i = 0; i < document.containers.size(); ++i) {
    if (i > 0) plain += QLatin1Char('\n');
    for (const document::SemanticTextRun& run : document.containers[i].runs) {
      for (std::string_view rest = run.text; !rest.empty();) {
        std::size_t take = std::min(rest.size(), static_cast<std::size_t>(std::max<qsizetype>(wanted - plain.size(), 1)));
        while (take < rest.size() && isContinuationByte(rest[take])) ++take;
        plain += QString::fromUtf8(rest.data(), static_cast<qsizetype>(take));
        rest.remove_prefix(take);
        if (plain.size() < wanted) continue;
        // White space at the end of what was read is dropped, as it would be before more text.
        QString flattened = plain.simplified();
        if (flattened.size() >= length) return {std::move(flattened), false};
        wanted = 2 * std::max(wanted, plain.size());
      }
    }
  }
  return {plain.simplified(), true};
}

AttributedStart blockExcerptStart(const document::SemanticDocument& document, document::NoteFontStyle style,
                                  double textSize, qsizetype length) {
  for (std::size_t bytes = static_cast<std::size_t>(std::max<qsizetype>(length, 1));; bytes *= 2) {
    LeadingContainers leading = leadingContainers(document, bytes);
    // The first containers alone may be plain text; a heading after them makes them an excerpt's
    // lines, and its own line is dropped again.
    const bool probed = !std::ranges::any_of(leading.document.containers, isStructure);
    if (probed) leading.document.containers.push_back({{}, document::SemanticBlockKind::heading, std::nullopt, {}});
    document::BlockExcerpt excerpt = *document::BlockExcerpt::fromDocument(leading.document);
    if (probed) excerpt.lines.pop_back();
    AttributedText text = attributedExcerpt(excerpt, style, textSize);
    if (leading.whole || text.text.size() >= length) return {std::move(text), leading.whole};
  }
}

}  // namespace pallimer
