// Paints the timeline's rows: the cadence gap, then the card with its excerpt (the block excerpt when
// the note has one, else the flattened text cut at spaces), cut to five lines at the card's width
// with one font for measuring and drawing. Cuts are kept per note, update time, width and font
// style, so scrolling and repainting never cut a row twice; an edit that leaves the start the cut
// read as it was (typing past the card's lines) keeps the cut too. A row not cut yet reports an
// estimated height until it is first painted.
#pragma once

#include <QStyledItemDelegate>
#include <array>
#include <unordered_map>

#include "document/note.h"
#include "document/note_font_style/note_font_style.h"
#include "ui/note_views/attributed_text.h"
#include "ui/notes_window/card_excerpt.h"

namespace pallimer {

class NoteTimelineView;

class NoteCardDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr double kTopSpace = 68;
  static constexpr double kBottomPadding = 12;
  static constexpr double kSideMargin = 35.5;
  static constexpr double kMaximumCardWidth = 430;
  static constexpr double kCardPaddingX = 12;
  static constexpr double kCardPaddingY = 10;
  static constexpr double kCornerRadius = 12;
  static constexpr double kTextSize = 13;
  static constexpr int kMaximumLines = 5;

  explicit NoteCardDelegate(NoteTimelineView& view);

  void setFontStyle(document::NoteFontStyle style);
  document::NoteFontStyle fontStyle() const { return fontStyle_; }

  // The card's rectangle inside its row's rectangle, unscaled.
  QRectF cardRect(const QModelIndex& index, const QRect& rowRect) const;
  // The cut text a card shows (empty for a blank note); cuts and caches it when needed.
  const AttributedText& cardText(const QModelIndex& index) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Cuts the row when it has no cut for the current width yet; true when that changed its height
  // from the estimate.
  bool settleHeight(const QModelIndex& index) const;

  // How many cuts were made (an edit found to leave a cut as it was makes none): the tests' and
  // benchmarks' window on the cache.
  std::int64_t cutsMade() const { return cutsMade_; }

 private:
  struct Cut {
    document::NoteTime updatedAt;
    double width = 0;
    document::NoteFontStyle style = document::NoteFontStyle::sansSerif;
    CardExcerpt excerpt;
    double textHeight = 0;
  };
  double cardWidth() const;
  CardExcerptLayout excerptLayout(double width) const;
  double topGap(const QModelIndex& index) const;
  double bottomGap(const QModelIndex& index) const;
  const Cut* cachedCut(const QModelIndex& index) const;
  const Cut& cut(const QModelIndex& index) const;
  double estimatedTextHeight(const QModelIndex& index) const;
  void paintCard(QPainter& painter, const QRectF& card, double lift) const;

  NoteTimelineView& view_;
  document::NoteFontStyle fontStyle_ = document::NoteFontStyle::sansSerif;
  double lineHeight_ = 0;
  std::array<double, kMaximumLines> linesHeights_{};  // laid out heights of 1 to 5 lines of the font
  mutable std::unordered_map<document::Uuid, Cut> cuts_;
  mutable std::int64_t cutsMade_ = 0;
};

}  // namespace pallimer
