/*
 * Shows an excerpt cut to a line budget in two steps: the styled text is truncated when the
 * widget's width changes, and each height query or paint lays that stored text out afresh. A
 * resize stores the new width, recomputes the text and asks the parent layout for a new height.
 * The cut budgets each line by the font's bounding box, while the reported height counts laid-out
 * lines, so the height ends at the line limit even where the cut text runs past it.
 */
#include "ui/note_views/styled_block_excerpt.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QRawFont>
#include <QTextBlock>
#include <QTextLayout>
#include <QtEndian>
#include <cmath>

#include "ui/note_views/block_excerpt_layout.h"
#include "ui/note_views/block_excerpt_rendering.h"
#include "ui/note_views/note_font.h"

namespace pallimer {
namespace {

// The font header table ("head"): units per em at byte 18, then yMin and yMax of the glyph bounding
// box at bytes 38 and 42, all big-endian.
constexpr int kHeadUnitsPerEm = 18;
constexpr int kHeadYMin = 38;
constexpr int kHeadYMax = 42;
constexpr int kHeadMinimumSize = 54;

// The bottom of the document's n-th line: what a line limit of n shows.
qreal heightOfFirstLines(QTextDocument& document, std::int64_t lines) {
  qreal bottom = 0;
  for (QTextBlock block = document.begin(); block.isValid() && lines > 0; block = block.next()) {
    // Line rectangles are relative to their block, so the block's top is added to get a position
    // in the document.
    const QRectF blockRect = document.documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount() && lines > 0; ++i, --lines)
      bottom = blockRect.top() + layout->lineAt(i).rect().bottom();
  }
  return bottom;
}

}  // namespace

qreal fontBoundingBoxHeight(const QFont& font) {
  const QRawFont raw = QRawFont::fromFont(font);
  const QByteArray head = raw.isValid() ? raw.fontTable("head") : QByteArray();
  // An unusable raw font leaves the table empty, so it takes this fallback too; checking the size
  // first keeps the reads below in bounds.
  if (head.size() < kHeadMinimumSize) return QFontMetricsF(font).height();
  const auto* bytes = reinterpret_cast<const uchar*>(head.constData());
  const quint16 unitsPerEm = qFromBigEndian<quint16>(bytes + kHeadUnitsPerEm);
  const qint16 yMin = qFromBigEndian<qint16>(bytes + kHeadYMin);
  const qint16 yMax = qFromBigEndian<qint16>(bytes + kHeadYMax);
  if (unitsPerEm == 0 || yMax <= yMin) return QFontMetricsF(font).height();
  // Font units to pixels: yMin -500 and yMax 1900 at 2000 units per em and 13 pixels give 2400 *
  // 13 / 2000 = 15.6.
  return (yMax - yMin) * raw.pixelSize() / unitsPerEm;
}

StyledBlockExcerpt::StyledBlockExcerpt(document::BlockExcerpt excerpt, document::NoteFontStyle fontStyle, qreal size,
                                       std::int64_t maximumLines, bool secondaryText, QWidget* parent)
    : QWidget(parent),
      excerpt_(std::move(excerpt)),
      fontStyle_(fontStyle),
      size_(size),
      maximumLines_(maximumLines),
      secondaryText_(secondaryText) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The available width is still 0 here, which makes truncate return the whole text.
  updateDisplayText();
}

qreal StyledBlockExcerpt::lineHeight() const {
  return fontBoundingBoxHeight(platformFont(fontStyle_, size_, QFont::Normal));
}

void StyledBlockExcerpt::updateDisplayText() {
  displayText_ =
      BlockExcerptLayout::truncate(attributedExcerpt(excerpt_, fontStyle_, size_), availableWidth_, lineHeight(),
                                   maximumLines_, BlockExcerptLayout::kEllipsis, DocumentTextMeasurer());
  // The height depends on the text, so a new cut must invalidate the cached size hint as well as
  // the pixels.
  updateGeometry();
  update();
}

int StyledBlockExcerpt::heightForWidth(int width) const {
  // Lays out at the width asked about, but the text stays the one cut for the current width.
  auto document = displayText_.toDocument(width);
  return static_cast<int>(std::ceil(heightOfFirstLines(*document, maximumLines_)));
}

QSize StyledBlockExcerpt::sizeHint() const {
  const int width = availableWidth_ > 0 ? static_cast<int>(availableWidth_) : 200;
  return QSize(width, heightForWidth(width));
}

void StyledBlockExcerpt::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A change of height alone needs no new cut. This also ends the cycle in which the geometry
  // update leads to another resize at the same width.
  if (width() != availableWidth_) {
    availableWidth_ = width();
    updateDisplayText();
  }
}

void StyledBlockExcerpt::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Lines beyond the limit are still in the document; the clip hides those below the widget's
  // height.
  painter.setClipRect(rect());
  auto document = displayText_.toDocument(width());
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  context.palette.setColor(QPalette::Text, secondaryText_ ? palette().color(QPalette::PlaceholderText) : QColor(Qt::black));
  document->documentLayout()->draw(&painter, context);
}

}  // namespace pallimer

#include "moc_styled_block_excerpt.cpp"
