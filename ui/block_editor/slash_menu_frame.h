// Where the slash menu's panel goes, in screen coordinates with y growing downwards: below the "/"
// (its bottom + 4), or above it (its top − 4 − height) when there is no room below, kept 8 pixels
// inside the window's sides and the visible text's top and bottom.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <optional>

namespace pallimer {

inline constexpr qreal kSlashMenuWidth = 280;
inline constexpr qreal kSlashMenuRowHeight = 32;
inline constexpr qreal kSlashMenuInset = 8;  // above the first row, below the last, and from the edges
inline constexpr qreal kSlashMenuGap = 4;    // between the "/" and the panel; also the rows' left inset

// None when the "/" lies outside the visible text, or the visible text or the window is 16 pixels
// or less across.
std::optional<QRectF> slashMenuFrame(const QRectF& slash, const QRectF& visible, const QRectF& window,
                                     const QSizeF& requested);

// The size asked for a number of rows.
QSizeF slashMenuSize(int rows);

// A row's rectangle in the panel, the first at the top.
QRectF slashMenuRowRect(int index, qreal panelWidth);

}  // namespace pallimer
