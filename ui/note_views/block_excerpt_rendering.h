// A block excerpt as formatted text in the note font style: one line per excerpt line, headings
// semibold, bullets and checkboxes behind their markers, ticked lines struck through. Colour and
// spacing are left to the view.
#pragma once

#include "document/block_excerpt/block_excerpt.h"
#include "document/note_font_style/note_font_style.h"
#include "ui/note_views/attributed_text.h"

namespace pallimer {

AttributedText attributedExcerpt(const document::BlockExcerpt& excerpt, document::NoteFontStyle style, qreal size);

}  // namespace pallimer
