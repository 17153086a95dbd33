// The text a timeline card shows: the note's block excerpt when it has one, else its flattened text
// cut at spaces, at most a number of lines at a width. The cut reads the note from its start only as
// far as it needs (starts of growing length, until one overflows the lines) and remembers that start,
// so that an edit past it is known to leave the card as it was without cutting again. A start of
// the excerpt is what the whole excerpt begins with; every cut rests on a text never taking less
// room than any start of it.
#pragma once

#include <QString>

#include "document/note_font_style/note_font_style.h"
#include "document/semantic_document.h"
#include "ui/note_views/attributed_text.h"
#include "ui/note_views/block_excerpt_layout.h"

namespace pallimer {

struct CardExcerptLayout {
  document::NoteFontStyle style = document::NoteFontStyle::sansSerif;
  double textSize = 0;
  double width = 0;
  double lineHeight = 0;
  int maximumLines = 0;
  QString ellipsis;
};

struct CardExcerpt {
  AttributedText text;  // empty for a blank note
  // The start of the excerpt the cut was decided by; `readWhole` when it was all of it.
  AttributedText readStart;
  bool readWhole = false;
  bool blocks = false;  // a block excerpt's, else the flattened text's

  static CardExcerpt cut(const document::SemanticDocument& document, const CardExcerptLayout& layout,
                         const TextMeasurer& measurer);

  // Whether `document` cuts to the same at the same layout: its excerpt begins with the start read
  // (or, read whole, is that start). Reads no more of it than the cut did.
  bool holdsFor(const document::SemanticDocument& document, const CardExcerptLayout& layout) const;
};

}  // namespace pallimer
