// The starts of a note's two excerpt texts, read from the note's first containers as far as asked
// and no further: each is what the text made from the whole note begins with.
#pragma once

#include "document/note_font_style/note_font_style.h"
#include "document/semantic_document.h"
#include "ui/note_views/attributed_text.h"
#include "ui/notes_window/word_boundary_excerpt.h"

namespace pallimer {

// Whether the note has a block excerpt (the rule of `document::BlockExcerpt::fromDocument`, without
// making the excerpt): not opaque, with a heading, bulleted item or checkbox.
bool hasBlockExcerpt(const document::SemanticDocument& document);

// At least `length` units of the start of the note's flattened text (`flattenedText`), or all of it.
TextStart flattenedTextStart(const document::SemanticDocument& document, qsizetype length);

struct AttributedStart {
  AttributedText text;
  bool whole = false;
};

// At least `length` units of the start of the note's block excerpt as the card renders it
// (`attributedExcerpt`), or all of it. Only for a note that has a block excerpt.
AttributedStart blockExcerptStart(const document::SemanticDocument& document, document::NoteFontStyle style,
                                  double textSize, qsizetype length);

}  // namespace pallimer
