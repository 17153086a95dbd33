/*
 * Sizes and paints the cards of the notes timeline, keeping each cut text in cuts_ under its
 * note's id. sizeHint() answers from a kept cut or from an estimate, so placing rows makes no
 * cuts. paint() makes the real cut, announces a new height when the estimate was off, and draws
 * the plate, its shadow and the text. A kept cut is checked against width, font style and update
 * time before use, which is why setFontStyle() can leave old ones in place.
 */
#include "ui/notes_window/note_card_delegate.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/note_views/block_excerpt_layout.h"
#include "ui/note_views/note_font.h"
#include "ui/note_views/styled_block_excerpt.h"
#include "ui/notes_window/note_timeline_view.h"
#include "ui/notes_window/word_boundary_excerpt.h"

namespace pallimer {
namespace {

constexpr double kNoteCardFillOpacity = 0.94;
constexpr double kNoteCardShadowOpacity = 0.2;
constexpr double kNoteCardShadowRadius = 13;
constexpr double kNoteCardShadowOffsetY = 9;
constexpr double kSelectedScale = 0.1;  // 1.1 when selected
constexpr double kSelectedLift = 4;
constexpr double kAverageCharacterWidths = 0.5;  // of the line height, for estimates only

QPainterPath roundedNoteCard(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, NoteCardDelegate::kCornerRadius, NoteCardDelegate::kCornerRadius);
  return path;
}

}  // namespace

NoteCardDelegate::NoteCardDelegate(NoteTimelineView& view) : QStyledItemDelegate(&view), view_(view) {
  setFontStyle(document::NoteFontStyle::sansSerif);
}

void NoteCardDelegate::setFontStyle(document::NoteFontStyle style) {
  fontStyle_ = style;
  const QFont font = platformFont(style, kTextSize, QFont::Normal);
  lineHeight_ = fontBoundingBoxHeight(font);
  const DocumentTextMeasurer measurer;
  QString lines = QStringLiteral("X");
  // Entry n - 1 becomes the height of n lines. It is rounded up just as cut() rounds its
  // textHeight, since settleHeight() compares the two for equality.
  for (auto& height : linesHeights_) {
    height = std::ceil(measurer.height(WordBoundaryExcerpt::inFont(lines, font), kMaximumCardWidth));
    lines += QStringLiteral("\nX");
  }
}

double NoteCardDelegate::cardWidth() const {
  const double available = view_.viewport()->width() - 2 * kSideMargin;
  return std::max(0.0, std::min(kMaximumCardWidth, available));
}

double NoteCardDelegate::topGap(const QModelIndex& index) const {
  if (index.row() == 0) return kTopSpace;
  return static_cast<const NoteTimelineModel&>(*index.model()).spacingAt(index.row());
}

double NoteCardDelegate::bottomGap(const QModelIndex& index) const {
  return index.row() == index.model()->rowCount() - 1 ? kBottomPadding : 0;
}

CardExcerptLayout NoteCardDelegate::excerptLayout(double width) const {
  return {fontStyle_, kTextSize, width, lineHeight_, kMaximumLines, BlockExcerptLayout::kEllipsis};
}

// A cut made before an edit still stands when the edited note's excerpt begins with what the cut
// read: it only takes the new update time.
const NoteCardDelegate::Cut* NoteCardDelegate::cachedCut(const QModelIndex& index) const {
  const auto& model = static_cast<const NoteTimelineModel&>(*index.model());
  const document::Note& note = model.noteAt(index.row());
  const auto found = cuts_.find(note.id);
  if (found == cuts_.end()) return nullptr;
  Cut& cut = found->second;
  const double width = cardWidth() - 2 * kCardPaddingX;
  if (cut.width != width || cut.style != fontStyle_) return nullptr;
  // An equal update time is taken to mean an unchanged document, so an edit has to change
  // updatedAt to reach the card. Storing the new time spares later calls the comparison.
  if (cut.updatedAt != note.updatedAt) {
    if (!cut.excerpt.holdsFor(note.document, excerptLayout(width))) return nullptr;
    cut.updatedAt = note.updatedAt;
  }
  return &cut;
}

const NoteCardDelegate::Cut& NoteCardDelegate::cut(const QModelIndex& index) const {
  if (const Cut* cached = cachedCut(index)) return *cached;
  const auto& model = static_cast<const NoteTimelineModel&>(*index.model());
  const document::Note& note = model.noteAt(index.row());
  const double width = cardWidth() - 2 * kCardPaddingX;
  const DocumentTextMeasurer measurer;
  Cut made{note.updatedAt, width, fontStyle_, CardExcerpt::cut(note.document, excerptLayout(width), measurer),
           lineHeight_};
  made.excerpt.text = BlockExcerptLayout::limitLines(made.excerpt.text, width, kMaximumLines);
  // A blank note keeps the height of one line given above, so its card does not shrink to its
  // padding.
  if (!made.excerpt.text.text.isEmpty()) made.textHeight = std::ceil(measurer.height(made.excerpt.text, width));
  ++cutsMade_;
  return cuts_[note.id] = std::move(made);
}

const AttributedText& NoteCardDelegate::cardText(const QModelIndex& index) const { return cut(index).excerpt.text; }

// Lines by the text's length at a typical character width: close enough to place rows that were
// never shown, and replaced by the real cut when a row is first painted.
double NoteCardDelegate::estimatedTextHeight(const QModelIndex& index) const {
  const auto& model = static_cast<const NoteTimelineModel&>(*index.model());
  const double width = std::max(1.0, cardWidth() - 2 * kCardPaddingX);
  const std::size_t characters = model.textLengthAt(index.row());
  // With 200 characters, a line height of 20 and a width of 400, a character counts as 10 wide and
  // the text as 200 * 10 / 400 = 5 lines. The clamp below gives an empty note one line and a long
  // one kMaximumLines.
  const double lines = std::ceil(static_cast<double>(characters) * lineHeight_ * kAverageCharacterWidths / width);
  return linesHeights_[static_cast<std::size_t>(std::clamp(lines, 1.0, static_cast<double>(kMaximumLines))) - 1];
}

QRectF NoteCardDelegate::cardRect(const QModelIndex& index, const QRect& rowRect) const {
  const double width = cardWidth();
  const Cut* cached = cachedCut(index);
  const double textHeight = cached ? cached->textHeight : cut(index).textHeight;
  return QRectF(rowRect.left() + (rowRect.width() - width) / 2, rowRect.top() + topGap(index), width,
                textHeight + 2 * kCardPaddingY);
}

bool NoteCardDelegate::settleHeight(const QModelIndex& index) const {
  // A kept cut already feeds sizeHint(), so only a row still placed by its estimate can need a new
  // height. The call leaves a cut behind and asking again gives false, so the caller has to act on
  // the first true.
  if (cachedCut(index)) return false;
  const double estimate = estimatedTextHeight(index);
  return cut(index).textHeight != estimate;
}

QSize NoteCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  const Cut* cached = cachedCut(index);
  const double textHeight = cached ? cached->textHeight : estimatedTextHeight(index);
  const double height = topGap(index) + textHeight + 2 * kCardPaddingY + bottomGap(index);
  return QSize(view_.viewport()->width(), static_cast<int>(std::ceil(height)));
}

void NoteCardDelegate::paintCard(QPainter& painter, const QRectF& card, double emphasis) const {
  // Without emphasis there is no plate and the card is bare text. Only the opacity is clamped: the
  // shadow's offset follows emphasis as given, also beyond 1.
  const double opacity = std::clamp(emphasis, 0.0, 1.0);
  if (opacity <= 0) return;
  // A soft shadow from widening, fading rings under the card.
  const QRectF shadowed = card.translated(0, kNoteCardShadowOffsetY * emphasis);
  constexpr int kRings = 6;
  // The rings overlap, so the shadow is darkest near the card, where all six add up. At full
  // opacity each has an alpha of 0.2 / 6 * 0.9 = 0.03, and the widest reaches 13 / 2 = 6.5 past
  // the shifted card on each side.
  for (int ring = kRings; ring >= 1; --ring) {
    const double spread = kNoteCardShadowRadius * ring / kRings;
    QColor color(0, 0, 0);
    color.setAlphaF(kNoteCardShadowOpacity * opacity / kRings * 0.9);
    painter.fillPath(roundedNoteCard(shadowed.adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2)), color);
  }
  QColor fill(Qt::white);
  fill.setAlphaF(kNoteCardFillOpacity * opacity);
  painter.fillPath(roundedNoteCard(card), fill);
}

void NoteCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto& model = static_cast<const NoteTimelineModel&>(*index.model());
  const document::Uuid& id = model.noteAt(index.row()).id;
  const bool selected = view_.selectedNote() == id;
  if (selected != view_.paintsSelectedLast()) return;  // the selected card is painted above the others

  // This must come before cut(): once the cut is kept, settleHeight() returns false and the row
  // would stay at its estimated height.
  if (settleHeight(index)) emit const_cast<NoteCardDelegate*>(this)->sizeHintChanged(index);
  const Cut& shown = cut(index);

  const QRectF card = cardRect(index, option.rect);
  // A row reaches above its card (the first row holds the list's top space): a card wholly outside
  // the area being painted, as under the search field's glass, has nothing to draw there.
  const qreal grown = kNoteCardShadowRadius + kNoteCardShadowOffsetY + kSelectedLift + card.width() * kSelectedScale;
  // A card 600 wide is grown by 13 + 9 + 4 + 60 = 86 on each side for its shadow, lift and scale.
  // Rows skipped here have already settled their height above.
  if (!view_.paintedRegion().intersects(card.adjusted(-grown, -grown, grown, grown).toAlignedRect())) return;
  const double emphasis = view_.selectionProgress(id);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Scaling runs about the card's centre: at emphasis 1 the card is 1.1 times as large and 4
  // higher. With reduced motion the plate and shadow still appear, only in place.
  if (!view_.reducesMotion() && emphasis != 0) {
    const QPointF centre = card.center();
    painter->translate(centre.x(), centre.y() - kSelectedLift * emphasis);
    painter->scale(1 + kSelectedScale * emphasis, 1 + kSelectedScale * emphasis);
    painter->translate(-centre.x(), -centre.y());
  }
  paintCard(*painter, card, emphasis);
  if (!shown.excerpt.text.text.isEmpty()) {
    // The document gets the width the cut was measured at, so its lines break where the cut
    // expected them.
    auto document = shown.excerpt.text.toDocument(shown.width);
    painter->translate(card.left() + kCardPaddingX, card.top() + kCardPaddingY);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    document->documentLayout()->draw(painter, context);
  }
  painter->restore();
}

}  // namespace pallimer

#include "moc_note_card_delegate.cpp"
