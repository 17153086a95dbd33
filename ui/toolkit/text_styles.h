// The text styles the views share beside the note font: the caption size, and secondary and tertiary
// text set on a widget's palette so that labels and painted text agree.
#pragma once

#include <QFont>
#include <QWidget>

namespace pallimer::toolkit {

// The system font at the caption size (10 logical pixels).
QFont captionFont();
// The system font at the given pixel size.
QFont systemFont(int pixelSize);

// The widget's text drawn in the secondary or tertiary colour.
void setSecondaryText(QWidget& widget);
void setTertiaryText(QWidget& widget);

}  // namespace pallimer::toolkit
