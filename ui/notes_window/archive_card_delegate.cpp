/*
 * Supplies archived notes to a list view as rows and draws each as a centred card, a date line
 * above a shortened excerpt. `cut` shortens and measures the text and keeps the result in `cuts_`,
 * which sizing, placing and painting share. A row without a cut is sized by an estimate; painting
 * it makes the cut and emits `sizeHintChanged`, so the view can ask for the real height. Cuts are
 * found by note id, so they have to be forgotten when the entries are replaced.
 */
#include "ui/notes_window/archive_card_delegate.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "document/block_excerpt/block_excerpt.h"
#include "ui/note_views/block_excerpt_layout.h"
#include "ui/note_views/block_excerpt_rendering.h"
#include "ui/note_views/note_font.h"
#include "ui/note_views/styled_block_excerpt.h"
#include "ui/notes_window/archive_date.h"
#include "ui/notes_window/archive_list_view.h"
#include "ui/toolkit/colors.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr double kSelectedFillOpacity = 0.94;
constexpr double kShadowOpacity = 0.12;
constexpr double kShadowRadius = 12;
constexpr double kShadowOffsetY = 6;
constexpr int kEstimatedLines = 3;

QPainterPath roundedCard(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, ArchiveCardDelegate::kCornerRadius, ArchiveCardDelegate::kCornerRadius);
  return path;
}

}  // namespace

// The rows are borrowed pointers, so the notes must stay alive until the next call replaces them.
// The reset tells attached views to drop indexes into the old list.
void ArchiveRowsModel::setRows(std::vector<const document::ArchivedNote*> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

std::optional<int> ArchiveRowsModel::rowOf(const document::Uuid& id) const {
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row]->note.id == id) return static_cast<int>(row);
  }
  return std::nullopt;
}

int ArchiveRowsModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself a row and has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Only the accessibility roles are answered here; the delegate reads the notes through `entryAt`.
QVariant ArchiveRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::AccessibleDescriptionRole) return QStringLiteral("Archived note. Select to preview and restore.");
  if (role != Qt::AccessibleTextRole) return {};
  const document::ArchivedNote& entry = entryAt(index.row());
  const auto spoken = document::blockAccessibilityText(entry);
  return QString::fromStdString(spoken ? *spoken : entry.accessibilityText());
}

ArchiveCardDelegate::ArchiveCardDelegate(ArchiveListView& view) : QStyledItemDelegate(&view), view_(view) {
  dateLineHeight_ = std::ceil(QFontMetricsF(toolkit::systemFont(kDateSize)).height());
  setFontStyle(document::NoteFontStyle::sansSerif);
}

// Cuts in the previous style need no clearing: `cachedCut` rejects them by style, and the next
// `cut` of the note overwrites them.
void ArchiveCardDelegate::setFontStyle(document::NoteFontStyle style) {
  fontStyle_ = style;
  textLineHeight_ = fontBoundingBoxHeight(platformFont(style, kTextSize, QFont::Normal));
}

// The side margins take 71 pixels: a viewport of 400 gives a card of 329, one of 600 is held to
// 430, and one below 71 gives 0 instead of a negative width.
double ArchiveCardDelegate::cardWidth() const {
  const double available = view_.viewport()->width() - 2 * kSideMargin;
  return std::max(0.0, std::min(kMaximumCardWidth, available));
}

// The gap is part of the row, above its card, so `sizeHint` and `cardRect` must both count it.
double ArchiveCardDelegate::topGap(const QModelIndex& index) const {
  return index.row() == 0 ? kTopSpace + leadingSpace_ : kSpacing;
}

double ArchiveCardDelegate::cardHeight(double textHeight) const {
  return 2 * kCardPadding + dateLineHeight_ + kLineSpacing + textHeight;
}

QString ArchiveCardDelegate::dateLine(const QModelIndex& index) const {
  const document::ArchivedNote& entry = view_.rows().entryAt(index.row());
  if (!entry.archivedAt) return QStringLiteral("Archived");
  return archiveDateText(*entry.archivedAt);
}

const ArchiveCardDelegate::Cut* ArchiveCardDelegate::cachedCut(const QModelIndex& index) const {
  const auto found = cuts_.find(view_.rows().entryAt(index.row()).note.id);
  if (found == cuts_.end()) return nullptr;
  const Cut& cut = found->second;
  // Exact comparison works because both widths come from the same calculation; the same viewport
  // width gives the same value.
  if (cut.width != cardWidth() - 2 * kCardPadding || cut.style != fontStyle_) return nullptr;
  return &cut;
}

const ArchiveCardDelegate::Cut& ArchiveCardDelegate::cut(const QModelIndex& index) const {
  if (const Cut* cached = cachedCut(index)) return *cached;
  const document::ArchivedNote& entry = view_.rows().entryAt(index.row());
  const double width = cardWidth() - 2 * kCardPadding;
  AttributedText text;
  if (const auto excerpt = document::blockExcerpt(entry)) {
    text = attributedExcerpt(*excerpt, fontStyle_, kTextSize);
  } else {
    QTextCharFormat format;
    format.setFont(platformFont(fontStyle_, kTextSize, QFont::Normal));
    text.append(QString::fromStdString(entry.excerptText()), format);
  }
  const DocumentTextMeasurer measurer;
  // The height starts at 0 because it can only be measured on the finished text, below.
  Cut made{width, fontStyle_,
           BlockExcerptLayout::limitLines(BlockExcerptLayout::truncate(text, width, textLineHeight_, kMaximumLines,
                                                                       BlockExcerptLayout::kEllipsis, measurer),
                                          width, kMaximumLines),
           0};
  made.textHeight = std::ceil(measurer.height(made.text, width));
  // The reference points into the map. Adding other notes leaves it valid, but `forgetCuts` ends
  // it and a new cut of the same note overwrites its contents.
  return cuts_[entry.note.id] = std::move(made);
}

const AttributedText& ArchiveCardDelegate::cardText(const QModelIndex& index) const { return cut(index).text; }

// True only when the cut had to be made, which is when a height reported earlier may have been an
// estimate. Repeated paints therefore don't keep asking for a new layout.
bool ArchiveCardDelegate::settleHeight(const QModelIndex& index) const {
  if (cachedCut(index)) return false;
  cut(index);
  return true;
}

// Uses the real text height, so it makes the cut if there is none. In a row 600 wide, the card of
// 430 starts 85 from the left.
QRectF ArchiveCardDelegate::cardRect(const QModelIndex& index, const QRect& rowRect) const {
  const double width = cardWidth();
  return QRectF(rowRect.left() + (rowRect.width() - width) / 2, rowRect.top() + topGap(index), width,
                cardHeight(cut(index).textHeight));
}

// Rows never shown are placed by a typical card height until they are first painted.
QSize ArchiveCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  // Only looks for a cut and never makes one, so laying out a long list doesn't shorten the text
  // of every note.
  const Cut* cached = cachedCut(index);
  const double textHeight = cached ? cached->textHeight : kEstimatedLines * textLineHeight_;
  const bool last = index.row() == index.model()->rowCount() - 1;
  const double height = topGap(index) + cardHeight(textHeight) + (last ? kBottomPadding : 0);
  return QSize(view_.viewport()->width(), static_cast<int>(std::ceil(height)));
}

void ArchiveCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Must come before `cut` and `cardRect`: they would fill the cache themselves, and the changed
  // height would go unreported. The cast is needed because painting is const and the signal is
  // not.
  if (settleHeight(index)) emit const_cast<ArchiveCardDelegate*>(this)->sizeHintChanged(index);
  const document::ArchivedNote& entry = view_.rows().entryAt(index.row());
  const Cut& shown = cut(index);
  const QRectF card = cardRect(index, option.rect);
  // Scales both shadow and fill, so a card between states is drawn partly faded.
  const double emphasis = view_.selectionProgress(entry.note.id);

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (emphasis > 0) {
    const QRectF shadowed = card.translated(0, kShadowOffsetY);
    constexpr int kRings = 6;
    // Stacked translucent shapes imitate a blur. The outermost grows the card by 6 pixels on each
    // side, the innermost by 1; at full emphasis each has opacity 0.02, adding up to nearly 0.12
    // where all six overlap.
    for (int ring = kRings; ring >= 1; --ring) {
      const double spread = kShadowRadius * ring / kRings;
      QColor color(0, 0, 0);
      color.setAlphaF(kShadowOpacity * emphasis / kRings);
      painter->fillPath(roundedCard(shadowed.adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2)), color);
    }
    QColor fill(Qt::white);
    fill.setAlphaF(kSelectedFillOpacity * emphasis);
    painter->fillPath(roundedCard(card), fill);
  }
  const QRectF content = card.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
  painter->setFont(toolkit::systemFont(kDateSize));
  painter->setPen(toolkit::secondaryText());
  painter->drawText(QRectF(content.left(), content.top(), content.width(), dateLineHeight_),
                    Qt::AlignLeft | Qt::AlignVCenter, dateLine(index));
  if (!shown.text.text.isEmpty()) {
    auto document = shown.text.toDocument(shown.width);
    // The document draws from the origin, so the painter moves to the text's corner; `restore`
    // undoes this.
    painter->translate(content.left(), content.top() + dateLineHeight_ + kLineSpacing);
    QAbstractTextDocumentLayout::PaintContext context;
    // Applies to text whose format sets no colour of its own.
    context.palette.setColor(QPalette::Text, entry.note.isContentEmpty() ? toolkit::secondaryText() : Qt::black);
    document->documentLayout()->draw(painter, context);
  }
  painter->restore();
}

}  // namespace pallimer

#include "moc_archive_card_delegate.cpp"
