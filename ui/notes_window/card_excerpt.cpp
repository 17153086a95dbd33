/*
 * Cuts a note's text to what a card of a given width and line count can show, and tells later
 * whether that cut still stands. cut() picks the block excerpt or the flattened text and keeps the
 * start it was decided on. holdsFor() reads an edited note through the same functions and fonts,
 * so the two starts compare directly.
 */
#include "ui/notes_window/card_excerpt.h"

#include <algorithm>

#include "ui/note_views/note_font.h"
#include "ui/notes_window/excerpt_start.h"
#include "ui/notes_window/word_boundary_excerpt.h"

namespace pallimer {
namespace {

QFont plainFont(const CardExcerptLayout& layout) {
  return platformFont(layout.style, layout.textSize, QFont::Normal);
}

qsizetype firstStartLength(const CardExcerptLayout& layout) {
  return WordBoundaryExcerpt::firstStartLength(layout.width, layout.lineHeight, layout.maximumLines);
}

// A start of the block excerpt that fits is no cut yet: only more of the excerpt can tell whether
// the whole fits. (A cut is never its own input: it ends in the ellipsis after a word's end.)
CardExcerpt blockCut(const document::SemanticDocument& document, const CardExcerptLayout& layout,
                     const TextMeasurer& measurer) {
  for (qsizetype length = firstStartLength(layout);;) {
    AttributedStart start = blockExcerptStart(document, layout.style, layout.textSize, length);
    AttributedText cut = BlockExcerptLayout::truncate(start.text, layout.width, layout.lineHeight, layout.maximumLines,
                                                      layout.ellipsis, measurer);
    if (start.whole || !(cut == start.text)) return {std::move(cut), std::move(start.text), start.whole, true};
    // Doubling the longer of the two lengths makes the next start longer than the one that just
    // fitted: asked for 200 units and given 230, the next round asks for 460.
    length = 2 * std::max(length, start.text.text.size());
  }
}

CardExcerpt plainCut(const document::SemanticDocument& document, const CardExcerptLayout& layout,
                     const TextMeasurer& measurer) {
  const auto read = [&](qsizetype length) { return flattenedTextStart(document, length); };
  const QFont font = plainFont(layout);
  // One unit is enough to find a blank note: the start is empty only after the whole note was
  // read.
  if (TextStart first = read(1); first.text.isEmpty()) return {{}, {}, first.whole, false};
  WordBoundaryExcerpt::Cut cut =
      WordBoundaryExcerpt::cut(read, layout.width, font, layout.lineHeight, layout.maximumLines, measurer);
  return {WordBoundaryExcerpt::inFont(cut.text, font), WordBoundaryExcerpt::inFont(cut.decidedBy.text, font),
          cut.decidedBy.whole, false};
}

}  // namespace

CardExcerpt CardExcerpt::cut(const document::SemanticDocument& document, const CardExcerptLayout& layout,
                             const TextMeasurer& measurer) {
  return hasBlockExcerpt(document) ? blockCut(document, layout, measurer) : plainCut(document, layout, measurer);
}

// Width and line count are not compared here, so the caller must pass the layout the cut was made
// with.
bool CardExcerpt::holdsFor(const document::SemanticDocument& document, const CardExcerptLayout& layout) const {
  if (hasBlockExcerpt(document) != blocks) return false;
  const qsizetype length = readStart.text.size();
  AttributedStart start;
  if (blocks) {
    start = blockExcerptStart(document, layout.style, layout.textSize, length);
  } else {
    TextStart plain = flattenedTextStart(document, length);
    start = {WordBoundaryExcerpt::inFont(plain.text, plainFont(layout)), plain.whole};
  }
  // The new text must also end where the old one did: a note that grew by a word still begins with
  // readStart, but the added word might fit on the card.
  if (readWhole) return start.whole && start.text == readStart;
  return start.text.prefix(static_cast<int>(length)) == readStart;
}

}  // namespace pallimer
