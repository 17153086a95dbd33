// The sidebar's search field over the text of a card: notes whose cards are dense with dark text,
// the scroll that brings the first card's middle under the field, and how crisp a picture is there
// (crisp text has steep edges, blurred text none).
#pragma once

#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>

#include "ui/notes_window/sidebar_view.h"
#include "ui/notes_window/tests/window_fixture.h"

namespace pallimer::testing {

inline std::vector<document::Note> inkyNotes() {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "WHAM MEW BOMB ";
  std::vector<document::Note> notes;
  for (int i = 0; i < 12; ++i) notes.push_back(noteAt(text, 100 - i, static_cast<std::uint8_t>(i + 1)));
  return notes;
}

// Scrolls the first card's middle under the search field; the field's inside clear of its round ends.
inline QRect scrollFirstCardUnderSearchField(SidebarView& sidebar) {
  NoteTimelineView& timeline = sidebar.timeline();
  const QRect box = sidebar.searchBox().geometry();
  const QModelIndex first = timeline.timelineModel().index(0);
  const QPoint card = timeline.viewport()->mapTo(
      &sidebar, timeline.cardDelegate().cardRect(first, timeline.visualRect(first)).center().toPoint());
  timeline.verticalScrollBar()->setValue(timeline.verticalScrollBar()->value() + card.y() - box.center().y());
  settleWidgets();
  return box.adjusted(box.height(), 4, -box.height(), -4);
}

// The part of the field's inside right of its placeholder, where only the glass shows.
inline QRect pastPlaceholder(const QRect& inside) { return inside.adjusted(inside.width() / 3, 0, 0, 0); }

// The largest difference of grey between two pixels of `area` side by side or one above the other.
inline int steepestStep(const QImage& image, const QRect& area) {
  int steepest = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const int grey = qGray(image.pixel(x, y));
      if (x < area.right()) steepest = std::max(steepest, std::abs(grey - qGray(image.pixel(x + 1, y))));
      if (y < area.bottom()) steepest = std::max(steepest, std::abs(grey - qGray(image.pixel(x, y + 1))));
    }
  }
  return steepest;
}

}  // namespace pallimer::testing
