// The archive list's cards over a model of the visible entries, no widget per entry. A click on a
// card selects it and gives the list keyboard focus; Up and Down move the selection (from none, to the
// last or the first card) and centre the card without animation; Right asks for the preview even with
// nothing selected; Left does nothing. The selected card's fill and shadow fade in over 0.16 seconds
// unless motion is reduced.
#pragma once

#include <QListView>
#include <QVariantAnimation>
#include <functional>
#include <optional>
#include <unordered_map>

#include "ui/notes_window/archive_card_delegate.h"
#include "ui/notes_window/archive_model.h"

namespace pallimer {

class ArchiveListView : public QListView {
  Q_OBJECT
 public:
  ArchiveListView(ArchiveModel& model, std::function<void()> onSelect, QWidget* parent = nullptr);

  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
  void setFontStyle(document::NoteFontStyle style);

  ArchiveRowsModel& rows() { return rows_; }
  const ArchiveRowsModel& rows() const { return rows_; }
  ArchiveCardDelegate& cardDelegate() { return delegate_; }
  // 0 for an unselected card, 1 for the selected one, in between while it fades.
  double selectionProgress(const document::Uuid& id) const;
  std::optional<document::Uuid> cardAt(const QPoint& point) const;
  void keyboardSearch(const QString&) override {}
  // Lays the rows out, then cuts the rows it shows and lays out again when their heights changed.
  void doItemsLayout() override;

  // Follows the model's visible entries and selection.
  void showEntries();
  void showSelection();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent*) override {}
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void move(int step);
  void centre(const document::Uuid& id);

  ArchiveModel& model_;
  std::function<void()> onSelect_;
  ArchiveRowsModel rows_;
  ArchiveCardDelegate delegate_;
  bool reduceMotion_;
  std::optional<document::Uuid> shownSelection_;
  std::optional<document::Uuid> pressedCard_;
  std::unordered_map<document::Uuid, double> progress_;
  QVariantAnimation fade_;
  std::optional<document::Uuid> fadingIn_;
  std::optional<document::Uuid> fadingOut_;
};

}  // namespace pallimer
