// The sidebar of the notes window: the timeline of the store's filtered notes, an empty state over
// it when a library open for editing shows no note ("No Notes", or "No Matches" quoting the query
// as typed), and a search field floating over its top edge, with a clear button while the query is
// not empty. It keeps no state: everything follows the note store.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "app/note_store/note_store.h"
#include "ui/notes_window/note_timeline_view.h"
#include "ui/notes_window/pane_focus.h"
#include "ui/toolkit/floating_glass.h"

namespace pallimer {

struct SidebarActions {
  std::function<void()> onDeselect;                      // a click beside the cards
  std::function<void(const document::Uuid&)> onArchive;  // "Archive Note"
};

class SidebarView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSearchRowHeight = 52;
  static constexpr int kSearchBoxHeight = 28;
  static constexpr int kSearchBoxMaximumWidth = 430;
  static constexpr int kTrailingInset = 140;

  SidebarView(NoteStore& store, PaneFocus& paneFocus, SidebarActions actions, QWidget* parent = nullptr);

  // Whether the window's floating notes toggle sits left of the search field.
  void setShowsSidebarToggle(bool shows);
  void setReduceMotion(bool reduce) { timeline_->setReduceMotion(reduce); }
  void setFontStyle(document::NoteFontStyle style) { timeline_->setFontStyle(style); }

  NoteTimelineView& timeline() const { return *timeline_; }
  QLineEdit& searchField() const { return *searchField_; }
  QToolButton& clearButton() const { return *clearButton_; }
  toolkit::FloatingGlass& searchBox() const { return *searchBox_; }
  // The empty state's title and description; empty while notes are shown or the library cannot be
  // edited.
  QString emptyTitle() const;
  QString emptyDescription() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showNotes();
  void showQuery();
  void showEmptyState();
  void placeChildren();
  int leadingInset() const;

  NoteStore& store_;
  NoteTimelineView* timeline_;
  QWidget* emptyState_;
  QLabel* emptyIcon_;
  QLabel* emptyTitle_;
  QLabel* emptyDescription_;
  toolkit::FloatingGlass* searchBox_;
  QLineEdit* searchField_;
  QToolButton* clearButton_;
  bool showsSidebarToggle_ = false;
};

}  // namespace pallimer
