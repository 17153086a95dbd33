// Paints the archive list's cards: the date line ("Archived" for an undated note) over the excerpt
// (the block excerpt when the shown document has one, else the excerpt text), cut to five lines at
// the card's width, in the secondary colour for an emptied note. The selected card gets a white fill
// and a shadow. Cuts are kept per note, width and font style until the entries change; a row not cut
// yet reports an estimated height until it is first painted.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <unordered_map>
#include <vector>

#include "document/note.h"
#include "document/note_font_style/note_font_style.h"
#include "ui/note_views/attributed_text.h"

namespace pallimer {

class ArchiveListView;

// The visible entries as rows; the entries stay in the archive model.
class ArchiveRowsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  void setRows(std::vector<const document::ArchivedNote*> rows);
  const document::ArchivedNote& entryAt(int row) const { return *rows_[static_cast<std::size_t>(row)]; }
  std::optional<int> rowOf(const document::Uuid& id) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<const document::ArchivedNote*> rows_;
};

class ArchiveCardDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr double kTopSpace = 46;
  static constexpr double kSpacing = 22;
  static constexpr double kBottomPadding = 24;
  static constexpr double kSideMargin = 35.5;
  static constexpr double kMaximumCardWidth = 430;
  static constexpr double kCardPadding = 12;
  static constexpr double kLineSpacing = 6;
  static constexpr double kCornerRadius = 12;
  static constexpr int kDateSize = 11;
  static constexpr int kTextSize = 13;
  static constexpr int kMaximumLines = 5;

  explicit ArchiveCardDelegate(ArchiveListView& view);

  void setFontStyle(document::NoteFontStyle style);
  // Forgets every cut: the entries were replaced.
  void forgetCuts() { cuts_.clear(); }
  // Extra space above the first card (the error block).
  void setLeadingSpace(double space) { leadingSpace_ = space; }
  double leadingSpace() const { return leadingSpace_; }

  QRectF cardRect(const QModelIndex& index, const QRect& rowRect) const;
  // The date line and the cut excerpt a card shows.
  QString dateLine(const QModelIndex& index) const;
  const AttributedText& cardText(const QModelIndex& index) const;
  bool settleHeight(const QModelIndex& index) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  struct Cut {
    double width = 0;
    document::NoteFontStyle style = document::NoteFontStyle::sansSerif;
    AttributedText text;
    double textHeight = 0;
  };
  double cardWidth() const;
  double topGap(const QModelIndex& index) const;
  const Cut* cachedCut(const QModelIndex& index) const;
  const Cut& cut(const QModelIndex& index) const;
  double cardHeight(double textHeight) const;

  ArchiveListView& view_;
  document::NoteFontStyle fontStyle_ = document::NoteFontStyle::sansSerif;
  double textLineHeight_ = 0;
  double dateLineHeight_ = 0;
  double leadingSpace_ = 0;
  mutable std::unordered_map<document::Uuid, Cut> cuts_;
};

}  // namespace pallimer
