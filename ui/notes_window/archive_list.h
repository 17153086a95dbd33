// The first pane of the notes window while it shows the archive: the archived notes of the archive
// model as cards under a floating search bar (search field, clear button, refresh), with the load's
// states over them: "Loading archive…" while the first entries load, the read error with "Try Again"
// above the cards, and the empty states ("Archive is empty", "No matches"). It keeps no state: the
// entries, query, selection and loading are the model's. A selection that becomes a note calls
// onSelect, and so does Right in the list.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "ui/notes_window/archive_list_view.h"
#include "ui/notes_window/archive_model.h"
#include "ui/toolkit/floating_glass.h"

namespace pallimer {

class ArchiveList : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSearchRowHeight = 52;
  static constexpr int kSearchBoxHeight = 28;
  static constexpr int kSearchBoxMaximumWidth = 430;

  ArchiveList(ArchiveModel& model, std::function<void()> onSelect, QWidget* parent = nullptr);

  // Whether the window's sidebar toggle sits beside the search bar (while the editor is shown).
  void setShowsSidebarToggle(bool shows);
  void setReduceMotion(bool reduce) { list_->setReduceMotion(reduce); }
  void setFontStyle(document::NoteFontStyle style) { list_->setFontStyle(style); }

  ArchiveListView& list() const { return *list_; }
  QLineEdit& searchField() const { return *searchField_; }
  QToolButton& clearButton() const { return *clearButton_; }
  QToolButton& refreshButton() const { return *refreshButton_; }
  toolkit::FloatingGlass& searchBox() const { return *searchBox_; }
  QPushButton& tryAgainButton() const { return *tryAgain_; }
  // The texts shown over the cards and above them; empty while hidden.
  QString overlayTitle() const;
  QString overlaySubtitle() const;
  QString loadingText() const;
  QString errorText() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showEntries();
  void showQuery();
  void showState();
  void selectionChanged();
  void placeChildren();

  ArchiveModel& model_;
  std::function<void()> onSelect_;
  ArchiveListView* list_;
  QWidget* loading_;
  QWidget* emptyState_;
  QLabel* emptyTitle_;
  QLabel* emptySubtitle_;
  QWidget* errorBlock_;
  QLabel* errorMessage_;
  QPushButton* tryAgain_;
  toolkit::FloatingGlass* searchBox_;
  QLineEdit* searchField_;
  QToolButton* clearButton_;
  QToolButton* refreshButton_;
  bool showsSidebarToggle_ = false;
  OptionalNoteID lastSelection_;
};

}  // namespace pallimer
