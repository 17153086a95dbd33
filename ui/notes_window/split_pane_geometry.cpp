/*
 * Works out the divider's place by plain arithmetic, with no state beyond the two minimums.
 * Display and dragging share the same bounds, so a drag cannot write a fraction that is shown
 * elsewhere at the same width.
 */
#include "ui/notes_window/split_pane_geometry.h"

#include <algorithm>

namespace pallimer {

SplitPaneGeometry::Bounds SplitPaneGeometry::bounds(double containerWidth) const {
  const double available = std::max(containerWidth - kDividerThickness, 0.0);
  const double lower = std::min(available * 0.5, minimumLeadingWidth);
  // With both minimums at 360, a container of 1003 gives bounds of 360 and 640. At 603 both become
  // 300, so the panes are held at equal halves.
  const double upper = std::max(lower, available - minimumTrailingWidth);
  return {available, lower, upper};
}

double SplitPaneGeometry::leadingWidth(double containerWidth, double fraction, bool trailingCollapsed) const {
  if (trailingCollapsed) return containerWidth;
  const Bounds b = bounds(containerWidth);
  // Written so that a fraction that is not a number lands on the lower bound.
  const double proposed = fraction * b.available;
  return std::min(b.upper, proposed > b.lower ? proposed : b.lower);
}

std::optional<double> SplitPaneGeometry::draggedFraction(double containerWidth, double origin, double translation) const {
  const Bounds b = bounds(containerWidth);
  if (!(b.available > 0)) return std::nullopt;
  const double width = std::min(b.upper, std::max(b.lower, origin + translation));
  return width / b.available;
}

}  // namespace pallimer
