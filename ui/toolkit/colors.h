// The fixed colours of the notes window: one value each, the same in light and dark appearance.
#pragma once

#include <QColor>

namespace pallimer::toolkit {

// The page behind the note views, the archive views and the settings window: sRGB 245, 244, 242.
QColor notePage();
// Text that ranks below the note text (counts, dates, placeholders), and below that again.
QColor secondaryText();
QColor tertiaryText();
// Error texts.
QColor errorText();

}  // namespace pallimer::toolkit
