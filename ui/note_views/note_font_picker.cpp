/*
 * Builds a button whose menu writes to a NoteFontSelection and whose label follows it. A click on
 * a menu item only calls select(); the title and description change when styleChanged comes back
 * to showStyle(), so a change made elsewhere shows up the same way.
 */
#include "ui/note_views/note_font_picker.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace pallimer {
namespace {

const QString kAccessibleName = QStringLiteral("Note font");
constexpr qreal kChevronPointSize = 9;
constexpr qreal kLabelSpacing = 4;

QString titleText(document::NoteFontStyle style) {
  const std::string_view text = title(style);
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromLatin1(text.data(), text.size());
}

// Two small chevrons, one pointing up above one pointing down, drawn semibold at 9 points.
QIcon chevronIcon(const QColor& color) {
  // Converts points to pixels at 96 dots per inch: 9 * 4 / 3 gives a 12-pixel square.
  const int size = static_cast<int>(kChevronPointSize * 4 / 3);
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const qreal w = size;
  QPainterPath path;
  // Points are fractions of the side, with y growing downward. At 12 pixels the upper chevron
  // rises from y 4.8 to its tip at 2.16, and the lower one mirrors it from 7.2 to 9.84.
  path.moveTo(w * 0.25, w * 0.4);
  path.lineTo(w * 0.5, w * 0.18);
  path.lineTo(w * 0.75, w * 0.4);
  path.moveTo(w * 0.25, w * 0.6);
  path.lineTo(w * 0.5, w * 0.82);
  path.lineTo(w * 0.75, w * 0.6);
  painter.drawPath(path);
  return QIcon(pixmap);
}

}  // namespace

NoteFontPicker::NoteFontPicker(NoteFontSelection& selection, QWidget* parent)
    : QToolButton(parent), choices_(new QActionGroup(this)) {
  setAccessibleName(kAccessibleName);
  setAutoRaise(true);
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setLayoutDirection(Qt::RightToLeft);  // the title first, the chevron after it
  setStyleSheet(QStringLiteral("QToolButton { spacing: %1px; } QToolButton::menu-indicator { image: none; }")
                    .arg(kLabelSpacing));
  QPalette secondary = palette();
  secondary.setColor(QPalette::ButtonText, palette().color(QPalette::PlaceholderText));
  setPalette(secondary);
  setIcon(chevronIcon(secondary.color(QPalette::ButtonText)));

  auto* menu = new QMenu(this);
  menu->setLayoutDirection(Qt::LeftToRight);  // only the button's own label is mirrored
  for (document::NoteFontStyle style : document::kAllNoteFontStyles) {
    QAction* choice = menu->addAction(titleText(style));
    choice->setCheckable(true);
    choice->setData(static_cast<int>(style));
    choices_->addAction(choice);
    // With the selection as context object, the connection goes away with it and the captured
    // reference is not used afterwards.
    connect(choice, &QAction::triggered, &selection, [&selection, style] { selection.select(style); });
  }
  setMenu(menu);
  connect(&selection, &NoteFontSelection::styleChanged, this, &NoteFontPicker::showStyle);
  // The signal reports changes only, so the first title and tick are set by hand.
  showStyle(selection.style());
}

void NoteFontPicker::showStyle(document::NoteFontStyle style) {
  setText(titleText(style));
  setAccessibleDescription(titleText(style));
  for (QAction* choice : choices_->actions()) choice->setChecked(choice->data().toInt() == static_cast<int>(style));
}

}  // namespace pallimer

#include "moc_note_font_picker.cpp"
