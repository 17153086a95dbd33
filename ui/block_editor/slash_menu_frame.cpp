/*
 * Works out the panel's geometry from rectangles alone and keeps no state: the size is cut to what
 * fits first, then each axis is placed and clamped on its own.
 */
#include "ui/block_editor/slash_menu_frame.h"

#include <algorithm>

namespace pallimer {

std::optional<QRectF> slashMenuFrame(const QRectF& slash, const QRectF& visible, const QRectF& window,
                                     const QSizeF& requested) {
  const qreal margins = 2 * kSlashMenuInset;
  if (!slash.intersects(visible) || visible.height() <= margins || window.width() <= margins) return std::nullopt;
  // Capping the size before placing it lets both edge limits hold at once: in a window 200 wide, a
  // requested 280 becomes 184.
  const qreal width = std::min(requested.width(), window.width() - margins);
  const qreal height = std::min(requested.height(), visible.height() - margins);

  qreal x = std::max(slash.left(), window.left() + kSlashMenuInset);
  x = std::min(x, window.right() - width - kSlashMenuInset);  // the right edge wins over the left

  qreal y = slash.bottom() + kSlashMenuGap;
  // With the "/" from 500 to 520, a height of 80 and a visible bottom of 600, y = 524 would end at
  // 604, past 592, so the panel goes to 416.
  if (y + height > visible.bottom() - kSlashMenuInset) y = slash.top() - kSlashMenuGap - height;
  y = std::min(y, visible.bottom() - height - kSlashMenuInset);
  y = std::max(y, visible.top() + kSlashMenuInset);
  return QRectF(x, y, width, height);
}

QSizeF slashMenuSize(int rows) { return {kSlashMenuWidth, rows * kSlashMenuRowHeight + 2 * kSlashMenuInset}; }

// Row 2 starts at 8 + 2 * 32 = 72.
QRectF slashMenuRowRect(int index, qreal panelWidth) {
  return {kSlashMenuGap, kSlashMenuInset + index * kSlashMenuRowHeight, panelWidth - 2 * kSlashMenuGap,
          kSlashMenuRowHeight};
}

}  // namespace pallimer
