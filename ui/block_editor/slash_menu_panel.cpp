/*
 * Shows a popup list that leaves keyboard focus where it is, drawn by a panel that paints the
 * background and by row widgets that paint an icon, a title and a shortcut. A mouse release and an
 * accessible press both end in the row's choose(), which hands the command's kind to the callback
 * given at construction. Whether rounded corners can be shown is settled once, when the panel is
 * built, and painting follows that answer.
 */
#include "ui/block_editor/slash_menu_panel.h"

#include <QAccessibleWidget>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/block_editor/block_format_menu.h"
#include "ui/toolkit/window_translucency.h"

namespace pallimer {
namespace {

constexpr qreal kPanelRadius = 9;
constexpr qreal kHighlightInset = 1;
constexpr qreal kHighlightRadius = 5;
// Measured from the row's left edge: the icon covers 10 to 28, which leaves 8 pixels before the
// title at 36.
constexpr qreal kIconLeft = 10;
constexpr qreal kIconSize = 18;
constexpr qreal kTitleLeft = 36;
constexpr qreal kHintRightMargin = 10;
constexpr int kTitlePixels = 13;
constexpr int kHintPixels = 12;

// Starts from the application's default font; the size is in pixels to match the row measures,
// which are in pixels too.
QFont systemFontOf(int pixels) {
  QFont font;
  font.setPixelSize(pixels);
  return font;
}

// A row reads as a menu item whose press picks it.
class SlashMenuRowAccessible : public QAccessibleWidget {
 public:
  explicit SlashMenuRowAccessible(SlashMenuRow* row) : QAccessibleWidget(row, QAccessible::MenuItem) {}
  // Replaces the base class's list, so press is the one action offered; doAction() ignores other
  // names and disabled rows.
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    auto* row = static_cast<SlashMenuRow*>(widget());
    if (name == pressAction() && row->isEnabled()) row->choose();
  }
};

// Qt passes in objects of many classes; returning null for the others leaves them to the remaining
// factories.
QAccessibleInterface* slashMenuFactory(const QString&, QObject* object) {
  if (auto* row = qobject_cast<SlashMenuRow*>(object)) return new SlashMenuRowAccessible(row);
  if (auto* panel = qobject_cast<SlashMenuPanel*>(object)) return new QAccessibleWidget(panel, QAccessible::PopupMenu);
  return nullptr;
}

void installSlashMenuAccessibility() {
  // A function-local static is initialized once, so building another panel does not install the
  // factory again.
  static const bool installed = [] {
    QAccessible::installFactory(slashMenuFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

SlashMenuPanel::SlashMenuPanel(QWidget* window)
    : QWidget(window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      rounded_(toolkit::translucentWindowsShow()) {
  // Together with the window flags, this keeps the active window active when the panel appears, so
  // typing goes on there.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Only a compositing manager shows the window behind the round corners; without one they would be
  // black, and the panel is drawn opaque and square instead.
  if (rounded_) setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(QStringLiteral("Block types"));
  installSlashMenuAccessibility();
}

void SlashMenuPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette().color(QPalette::Mid), 0.5));
  painter.setBrush(palette().color(QPalette::Window));
  const qreal radius = rounded_ ? kPanelRadius : 0;
  // The half-pixel inset keeps the thin outline inside the widget: a panel 280 wide is outlined
  // from 0.5 to 279.5.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

SlashMenuRow::SlashMenuRow(blockediting::BlockCommand command, bool highlighted, SlashMenuPick pick, QWidget* parent)
    : QWidget(parent), command_(std::move(command)), highlighted_(highlighted), pick_(std::move(pick)) {
  setFocusPolicy(Qt::NoFocus);
  // Reads the member, since the parameter has been moved from by now. A screen reader gets title,
  // shortcut and, on the highlighted row, "selected", which sighted users see as colour.
  QString name = QString::fromStdString(command_.title) + QStringLiteral(", ") + keyHint();
  if (highlighted_) name += QStringLiteral(", selected");
  setAccessibleName(name);
}

QString SlashMenuRow::keyHint() const { return formatShortcut(command_.key).toString(QKeySequence::NativeText); }

void SlashMenuRow::choose() {
  if (pick_) pick_(command_.kind);
}

void SlashMenuRow::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the row that was pressed even when the pointer has left it, so
  // dragging off before letting go cancels the pick.
  if (rect().contains(event->position().toPoint())) choose();
}

void SlashMenuRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor textColor = palette().color(QPalette::Text);
  QColor hintColor = palette().color(QPalette::PlaceholderText);
  if (highlighted_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRoundedRect(QRectF(rect()).adjusted(kHighlightInset, kHighlightInset, -kHighlightInset, -kHighlightInset),
                            kHighlightRadius, kHighlightRadius);
    // Title and shortcut both switch to the colour meant for text on a highlight, or they could be
    // hard to read there.
    textColor = hintColor = palette().color(QPalette::HighlightedText);
  }

  const QIcon icon = blockKindIcon(command_.kind);
  if (!icon.isNull()) {
    // Centres the icon vertically: in a row 32 high it starts at (32 - 18) / 2 = 7.
    const QRectF square(kIconLeft, (height() - kIconSize) / 2, kIconSize, kIconSize);
    icon.paint(&painter, square.toRect());
  }

  painter.setPen(textColor);
  painter.setFont(systemFontOf(kTitlePixels));
  painter.drawText(QRectF(kTitleLeft, 0, width() - kTitleLeft, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(command_.title));

  painter.setPen(hintColor);
  painter.setFont(systemFontOf(kHintPixels));
  // The rectangle stops 10 short of the row's right edge, so right-aligned shortcuts of different
  // lengths end in one column.
  painter.drawText(QRectF(0, 0, width() - kHintRightMargin, height()), Qt::AlignRight | Qt::AlignVCenter, keyHint());
}

}  // namespace pallimer

#include "moc_slash_menu_panel.cpp"
