// Where the split pane's divider goes: the leading pane's width for a container width, and the
// fraction a drag writes. The divider is 3 wide; the leading pane never gets less than its minimum
// or half of what the divider leaves (whichever is smaller), and leaves the trailing pane its
// minimum when that still fits. The stored fraction is only clamped for display, never rewritten.
#pragma once

#include <optional>

namespace pallimer {

struct SplitPaneGeometry {
  static constexpr double kDividerThickness = 3;

  double minimumLeadingWidth = 360;
  double minimumTrailingWidth = 360;

  struct Bounds {
    double available;  // the container width less the divider, never negative
    double lower;
    double upper;
  };
  Bounds bounds(double containerWidth) const;
  // The whole width when the trailing pane is collapsed; otherwise the fraction of the available
  // width, clamped to the bounds.
  double leadingWidth(double containerWidth, double fraction, bool trailingCollapsed) const;
  // The fraction a drag writes: the origin width moved by the translation, clamped, over the
  // available width; none when there is no width to share.
  std::optional<double> draggedFraction(double containerWidth, double origin, double translation) const;
};

}  // namespace pallimer
