/*
 * Builds two glass capsules of buttons on the host widget, redraws them from a state passed in,
 * and lays them along the top of an area. Clicks go straight to the callbacks given at
 * construction; a button does not change its own look, so the caller has to pass the new state to
 * update. Which buttons show decides the trailing capsule's width, so place belongs after an
 * update that shows or hides one.
 */
#include "ui/app/floating_controls.h"

#include <QHBoxLayout>

#include "ui/toolkit/symbol_icon.h"

namespace pallimer {
namespace {

constexpr int kIconSize = 17;
// Dynamic property holding the symbol's name on the button, since the name cannot be read back
// from a QIcon.
constexpr auto kSymbolProperty = "pallimerSymbol";

// Takes clicks only on its symbol, not on the rest of its square.
class SymbolHitButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  // The hit area is the icon's whole square, not its painted shape. In a 28-pixel button a
  // 17-pixel icon is centred on 13 and takes clicks from 5 to 21 in both directions.
  bool hitButton(const QPoint& position) const override {
    QRect symbol(QPoint(0, 0), iconSize());
    symbol.moveCenter(rect().center());
    return symbol.contains(position);
  }
};

}  // namespace

// The host owns this object and both capsules. The share button is reparented into the trailing
// capsule and is destroyed with it, so its creator must not delete it afterwards.
FloatingControls::FloatingControls(QWidget& host, Actions actions, QToolButton& shareButton)
    : QObject(&host), plainStyle_(new toolkit::PlainButtonStyle(this)), share_(shareButton) {
  notesCapsule_ = new toolkit::FloatingGlass(&host);
  notesCapsule_->setFixedSize(kButtonSize, kButtonSize);
  notesToggle_ = makeButton(notesCapsule_, QStringLiteral("chevron.right"), actions.toggleNotes);

  trailingCapsule_ = new toolkit::FloatingGlass(&host);
  auto* row = new QHBoxLayout(trailingCapsule_);
  row->setContentsMargins(kCapsulePadding, kCapsulePadding, kCapsulePadding, kCapsulePadding);
  row->setSpacing(kCapsuleSpacing);
  // A ready-made button skips the creation in makeButton, which then ignores its parent argument,
  // so the parent is given to the button here.
  archive_ = makeButton(trailingCapsule_, QStringLiteral("archivebox"), actions.toggleArchive,
                        new SymbolHitButton(trailingCapsule_));
  // The share button bypasses makeButton: its size, icon and click handling stay as its creator
  // set them. Reparenting hides a widget, and the update that ends this constructor shows it
  // again.
  share_.setParent(trailingCapsule_);
  share_.setAutoRaise(true);
  share_.setFocusPolicy(Qt::NoFocus);
  share_.setStyle(plainStyle_);
  newNote_ = makeButton(trailingCapsule_, QStringLiteral("square.and.pencil"), actions.newNote);
  newNote_->setAccessibleName(QStringLiteral("New Note"));
  newNote_->setToolTip(QStringLiteral("New note (Ctrl+N)"));
  editorToggle_ = makeButton(trailingCapsule_, QStringLiteral("chevron.left"), actions.toggleEditor);
  for (QToolButton* button : {archive_, &share_, newNote_, editorToggle_}) row->addWidget(button);
  // Must come last, as it touches every button. The default state is both panes open and no
  // archive.
  update({});
}

QToolButton* FloatingControls::makeButton(QWidget* parent, const QString& symbol, const std::function<void()>& action,
                                          QToolButton* button) {
  if (!button) button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setFixedSize(kButtonSize, kButtonSize);
  button->setIconSize(QSize(kIconSize, kIconSize));
  // A click leaves the keyboard focus where it was, for instance in the text being edited.
  button->setFocusPolicy(Qt::NoFocus);
  // QWidget::setStyle does not take ownership; the one style shared by the buttons belongs to this
  // object.
  button->setStyle(plainStyle_);
  showSymbol(*button, symbol);
  // The action is captured by copy because the reference ends with the constructor's argument.
  connect(button, &QToolButton::clicked, this, [action] { action(); });
  return button;
}

// In the active text colour whatever the button's state now: the icon outlives a disabled window,
// and the style draws the disabled form from it while the button is disabled.
void FloatingControls::showSymbol(QToolButton& button, const QString& symbol) {
  button.setProperty(kSymbolProperty, symbol);
  button.setIcon(toolkit::symbolIcon(symbol, button.palette().color(QPalette::Active, QPalette::WindowText)));
}

QString FloatingControls::symbolOf(const QToolButton& button) { return button.property(kSymbolProperty).toString(); }

// Only the toggle that brings a collapsed pane back stays, so the controls never hide both panes.
void FloatingControls::update(State state) {
  notesCapsule_->setVisible(!state.editorCollapsed);
  const bool sidebarShows = !state.sidebarCollapsed;
  showSymbol(*notesToggle_, sidebarShows ? QStringLiteral("chevron.right") : QStringLiteral("chevron.left"));
  notesToggle_->setAccessibleName(sidebarShows ? QStringLiteral("Hide Notes") : QStringLiteral("Show Notes"));
  notesToggle_->setToolTip(sidebarShows ? QStringLiteral("Hide notes (Ctrl+Alt+1)")
                                        : QStringLiteral("Show notes (Ctrl+Alt+1)"));
  const QString archiveTitle = state.isArchive ? QStringLiteral("Show Notes") : QStringLiteral("Show Archive");
  showSymbol(*archive_, state.isArchive ? QStringLiteral("note.text") : QStringLiteral("archivebox"));
  archive_->setAccessibleName(archiveTitle);
  archive_->setToolTip(archiveTitle);
  // The layout gives a hidden button no room, so the capsule's size hint shrinks with it.
  share_.setVisible(!state.isArchive);
  editorToggle_->setVisible(sidebarShows);
  const bool editorShows = !state.editorCollapsed;
  showSymbol(*editorToggle_, editorShows ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"));
  editorToggle_->setAccessibleName(editorShows ? QStringLiteral("Hide Editor") : QStringLiteral("Show Editor"));
  editorToggle_->setToolTip(editorShows ? QStringLiteral("Hide the editor (Ctrl+Alt+2)")
                                        : QStringLiteral("Show the editor (Ctrl+Alt+2)"));
}

void FloatingControls::place(const QRect& area) {
  // (52 - 28) / 2 puts the toggle 12 pixels down. A trailing capsule 36 high (28 plus 4 padding
  // twice) starts at 8, so its buttons also begin at 12.
  const int top = area.top() + (kRowHeight - kButtonSize) / 2;
  notesCapsule_->move(area.left() + kSideInset, top);
  trailingCapsule_->adjustSize();
  const QSize trailing = trailingCapsule_->sizeHint();
  // QRect::right is the last pixel inside, hence the + 1: an area 800 wide from 0 has right 799,
  // and the capsule ends 12 pixels before 800.
  trailingCapsule_->setGeometry(area.right() + 1 - kSideInset - trailing.width(),
                                area.top() + (kRowHeight - trailing.height()) / 2, trailing.width(), trailing.height());
  // Keeps the capsules above sibling widgets of the host that cover the same area.
  notesCapsule_->raise();
  trailingCapsule_->raise();
}

}  // namespace pallimer

#include "moc_floating_controls.cpp"
