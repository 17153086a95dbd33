// The timeline of the sidebar: the notes newest first as cards over a model, no widget per note.
// A click on a card opens it (through onOpen, else by writing the selection) and claims the pane
// focus for the sidebar; a click anywhere else is a background tap. Up and Down move the selection
// without wrapping, Right hands the pane focus to the editor; Page Up, Page Down, Home and End scroll
// without touching the selection. The selected card is lifted, scaled and shadowed, animated unless
// motion is reduced; newly selected empty notes and opened note links are scrolled to the centre.
#pragma once

#include <QListView>
#include <QMenu>
#include <QVariantAnimation>
#include <functional>
#include <optional>
#include <unordered_map>

#include "document/note_link/note_link.h"
#include "ui/notes_window/note_card_delegate.h"
#include "ui/notes_window/note_timeline_model.h"
#include "ui/notes_window/pane_focus.h"

namespace pallimer {

struct NoteTimelineActions {
  std::function<void(const document::Uuid&)> onOpen;  // may be empty: a click then writes the selection
  std::function<void(const document::Uuid&)> writeSelection;
  std::function<void()> onBackgroundTap;
  std::function<void(const document::Uuid&)> onArchive;
  std::function<bool(const document::Uuid&)> canArchive;
};

class NoteTimelineView : public QListView {
  Q_OBJECT
 public:
  NoteTimelineView(PaneFocus& paneFocus, NoteTimelineActions actions, QWidget* parent = nullptr);

  // Inputs, taken on every change of what they follow.
  void setNotes(NoteListSnapshot notes) { model_.follow(std::move(notes)); }
  void setSelectedNote(const std::optional<document::Uuid>& selection);
  void setNoteLinkOpening(const std::optional<document::NoteLinkOpening>& opening);
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
  bool reducesMotion() const { return reduceMotion_; }
  // A new face changes every card's cut and height: the rows are laid out and painted again.
  void setFontStyle(document::NoteFontStyle style);

  NoteTimelineModel& timelineModel() { return model_; }
  const NoteCardDelegate& cardDelegate() const { return delegate_; }
  const std::optional<document::Uuid>& selectedNote() const { return selection_; }
  // 0 for an unselected card, 1 for the selected one, in between (beyond 1 too) while it animates.
  double selectionProgress(const document::Uuid& id) const;
  // The card under a point of the viewport; none in gaps and gutters.
  std::optional<document::Uuid> cardAt(const QPoint& point) const;
  // The card's context menu: "Copy Note Link", "Archive Note".
  QMenu* makeContextMenu(const document::Uuid& id, QWidget* parent);
  bool isScrollAnimating() const { return scrollAnimation_.state() == QAbstractAnimation::Running; }
  // No type-to-select: letters typed into the list do nothing.
  void keyboardSearch(const QString&) override {}
  // Lays the rows out and then cuts the rows it shows, laying out again when a cut changed a height,
  // so that a first show settles at once instead of one painted row at a time.
  void doItemsLayout() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  friend class NoteCardDelegate;
  void openCard(const document::Uuid& id);
  void moveSelection(int step);
  void settleHeightsThrough(int row);
  void scrollToCentre(const document::Uuid& id, bool animated);
  void scrollToCentreNextTurn(const document::Uuid& id, bool animated);
  void animateSelection(const std::optional<document::Uuid>& from, const std::optional<document::Uuid>& to);
  bool paintsSelectedLast() const { return paintingSelected_; }
  // The area of the viewport the paint under way covers.
  const QRegion& paintedRegion() const { return paintedRegion_; }

  PaneFocus& paneFocus_;
  NoteTimelineActions actions_;
  NoteTimelineModel model_;
  NoteCardDelegate delegate_;
  std::optional<document::Uuid> selection_;
  bool selectionShown_ = false;
  std::optional<document::NoteLinkOpening> opening_;
  bool reduceMotion_;
  std::optional<document::Uuid> pressedCard_;
  bool pressed_ = false;
  bool paintingSelected_ = false;
  QRegion paintedRegion_;
  std::unordered_map<document::Uuid, double> progress_;
  QVariantAnimation selectionAnimation_;
  std::optional<document::Uuid> animatingIn_;
  std::optional<document::Uuid> animatingOut_;
  QVariantAnimation scrollAnimation_;
};

}  // namespace pallimer
