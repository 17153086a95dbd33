#include "ui/app/floating_controls.h"

#include <QHBoxLayout>

#include "ui/toolkit/symbol_icon.h"

namespace pallimer {
namespace {

constexpr int kIconSize = 17;
constexpr auto kSymbolProperty = "pallimerSymbol";

}  // namespace

FloatingControls::FloatingControls(QWidget& host, Actions actions) : QObject(&host) {
  notesCapsule_ = new toolkit::FloatingGlass(&host);
  notesCapsule_->setFixedSize(kButtonSize, kButtonSize);
  notesToggle_ = makeButton(notesCapsule_, QStringLiteral("chevron.right"), actions.toggleNotes);

  trailingCapsule_ = new toolkit::FloatingGlass(&host);
  auto* row = new QHBoxLayout(trailingCapsule_);
  row->setContentsMargins(kCapsulePadding, kCapsulePadding, kCapsulePadding, kCapsulePadding);
  row->setSpacing(kCapsuleSpacing);
  if (actions.newNote) {
    newNote_ = makeButton(trailingCapsule_, QStringLiteral("square.and.pencil"), actions.newNote);
    newNote_->setAccessibleName(QStringLiteral("New Note"));
    newNote_->setToolTip(QStringLiteral("New note (Ctrl+N)"));
    row->addWidget(newNote_);
  }
  if (actions.toggleEditor) {
    editorToggle_ = makeButton(trailingCapsule_, QStringLiteral("chevron.left"), actions.toggleEditor);
    row->addWidget(editorToggle_);
  }
  update({});
}

QToolButton* FloatingControls::makeButton(QWidget* parent, const QString& symbol, const std::function<void()>& action) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setFixedSize(kButtonSize, kButtonSize);
  button->setIconSize(QSize(kIconSize, kIconSize));
  button->setFocusPolicy(Qt::NoFocus);
  showSymbol(*button, symbol);
  connect(button, &QToolButton::clicked, this, [action] { action(); });
  return button;
}

void FloatingControls::showSymbol(QToolButton& button, const QString& symbol) {
  button.setProperty(kSymbolProperty, symbol);
  button.setIcon(toolkit::symbolIcon(symbol, button.palette().color(QPalette::WindowText)));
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
  if (editorToggle_) {
    editorToggle_->setVisible(sidebarShows);
    const bool editorShows = !state.editorCollapsed;
    showSymbol(*editorToggle_, editorShows ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"));
    editorToggle_->setAccessibleName(editorShows ? QStringLiteral("Hide Editor") : QStringLiteral("Show Editor"));
    editorToggle_->setToolTip(editorShows ? QStringLiteral("Hide the editor (Ctrl+Alt+2)")
                                          : QStringLiteral("Show the editor (Ctrl+Alt+2)"));
  }
  trailingCapsule_->setVisible(newNote_ || (editorToggle_ && editorToggle_->isVisibleTo(trailingCapsule_)));
}

void FloatingControls::place(const QRect& area) {
  const int top = area.top() + (kRowHeight - kButtonSize) / 2;
  notesCapsule_->move(area.left() + kSideInset, top);
  trailingCapsule_->adjustSize();
  const QSize trailing = trailingCapsule_->sizeHint();
  trailingCapsule_->setGeometry(area.right() + 1 - kSideInset - trailing.width(),
                                area.top() + (kRowHeight - trailing.height()) / 2, trailing.width(), trailing.height());
  notesCapsule_->raise();
  trailingCapsule_->raise();
}

}  // namespace pallimer
