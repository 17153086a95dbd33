// The platform font of the note font style: the system font, or for the serif style the system's
// serif face at the same size and weight when there is one. Sizes are in logical pixels, the one
// unit of every view, so a 14-pixel line is 14 pixels tall whatever the screen's dots per inch.
#pragma once

#include <QFont>

#include "document/note_font_style/note_font_style.h"

namespace pallimer {

QFont platformFont(document::NoteFontStyle style, qreal size, QFont::Weight weight);

}  // namespace pallimer
