/*
 * Keeps the selection itself instead of using Qt's selection model, and turns it into a progress
 * number per note that the delegate reads while painting. Clicks and arrow keys do not change that
 * selection directly: they call the actions, and the new value comes back through
 * setSelectedNote(), which starts the animation. Row heights begin as estimates, so layout and
 * centring first have the delegate cut the rows they depend on. Notes should be set before the
 * selection or a link opening, because both look for the note's row when they scroll.
 */
#include "ui/notes_window/note_timeline_view.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "ui/note_views/note_link_clipboard.h"
#include "ui/toolkit/colors.h"
#include "ui/toolkit/page_keys.h"
#include "ui/toolkit/reduce_motion.h"
#include "ui/toolkit/symbol_icon.h"

namespace pallimer {
namespace {

constexpr int kSelectionDurationMs = 280;
constexpr int kScrollDurationMs = 180;

}  // namespace

NoteTimelineView::NoteTimelineView(PaneFocus& paneFocus, NoteTimelineActions actions, QWidget* parent)
    : QListView(parent),
      paneFocus_(paneFocus),
      actions_(std::move(actions)),
      model_(this),
      delegate_(*this),
      reduceMotion_(toolkit::platformReducesMotion()) {
  setModel(&model_);
  setItemDelegate(&delegate_);
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The hidden scroll bar still holds the scroll position; the scroll animation and the page keys
  // move it.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(false);
  // Lays the rows out again on a resize, when the card width, and with it the cuts, may change.
  setResizeMode(QListView::Adjust);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setMouseTracking(false);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, toolkit::notePage());
  palette.setColor(QPalette::Window, toolkit::notePage());
  setPalette(palette);
  setAutoFillBackground(true);

  selectionAnimation_.setDuration(kSelectionDurationMs);
  // This curve overshoots: at a value of 1.1 the incoming card has progress 1.1 and the outgoing
  // one -0.1, before they end at 1 and 0.
  selectionAnimation_.setEasingCurve(QEasingCurve::OutBack);
  selectionAnimation_.setStartValue(0.0);
  selectionAnimation_.setEndValue(1.0);
  connect(&selectionAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const double p = value.toDouble();
    if (animatingIn_) progress_[*animatingIn_] = p;
    if (animatingOut_) progress_[*animatingOut_] = 1 - p;
    viewport()->update();
  });
  // The incoming card keeps its entry at 1; the outgoing one loses its entry, which reads as 0.
  connect(&selectionAnimation_, &QVariantAnimation::finished, this, [this] {
    if (animatingOut_) progress_.erase(*animatingOut_);
    animatingIn_.reset();
    animatingOut_.reset();
  });

  scrollAnimation_.setDuration(kScrollDurationMs);
  scrollAnimation_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&scrollAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });

  // Taking the keyboard here leads to focusInEvent(), which finds the sidebar already set and does
  // not set it again. When the editor gets the pane focus nothing is done here.
  connect(&paneFocus_, &PaneFocus::changed, this, [this](std::optional<Pane> pane) {
    if (pane == Pane::sidebar) {
      setFocus(Qt::OtherFocusReason);
    } else if (!pane && hasFocus()) {
      clearFocus();
    }
  });
}

void NoteTimelineView::doItemsLayout() {
  constexpr int kSettlingRounds = 3;
  QListView::doItemsLayout();
  // Cuts that make rows shorter can bring uncut rows into view, so the visible rows are checked
  // again after each new layout. The limit bounds the work to four layouts; rows still uncut then
  // keep their estimates until painted.
  for (int round = 0; round < kSettlingRounds; ++round) {
    bool changed = false;
    for (QModelIndex index = indexAt(QPoint(viewport()->width() / 2, 0)); index.isValid();
         index = model_.index(index.row() + 1)) {
      if (visualRect(index).top() > viewport()->height()) break;
      // settleHeight() stands first so that it runs for each visible row; after the other operand
      // it would be skipped once one height had changed.
      changed = delegate_.settleHeight(index) || changed;
    }
    if (!changed) return;
    QListView::doItemsLayout();
  }
}

void NoteTimelineView::setFontStyle(document::NoteFontStyle style) {
  if (style == delegate_.fontStyle()) return;
  // The delegate comes first, since the layout asks it for the new heights.
  delegate_.setFontStyle(style);
  doItemsLayout();
  viewport()->update();
}

void NoteTimelineView::setSelectedNote(const std::optional<document::Uuid>& selection) {
  // The first call places the selection without scrolling, even when it is empty. Later calls with
  // an unchanged selection do nothing, so a running animation is not restarted.
  const bool first = !selectionShown_;
  selectionShown_ = true;
  if (selection == selection_ && !first) return;
  const auto previous = selection_;
  selection_ = selection;
  animateSelection(first ? std::nullopt : previous, selection);
  if (first || !selection) return;
  const auto row = model_.rowOf(*selection);
  if (row && model_.noteAt(*row).isContentEmpty()) scrollToCentreNextTurn(*selection, true);
}

void NoteTimelineView::setNoteLinkOpening(const std::optional<document::NoteLinkOpening>& opening) {
  opening_ = opening;
  // Jumps without animation, and just when the opened note is already the selected one.
  if (opening && opening->noteID == selection_) scrollToCentreNextTurn(opening->noteID, false);
}

double NoteTimelineView::selectionProgress(const document::Uuid& id) const {
  const auto found = progress_.find(id);
  return found == progress_.end() ? 0.0 : found->second;
}

void NoteTimelineView::animateSelection(const std::optional<document::Uuid>& from, const std::optional<document::Uuid>& to) {
  selectionAnimation_.stop();
  // Drops unfinished progress. If a change from A to B is interrupted by C, A reads 0 at once, B
  // starts from 1 and C from 0.
  progress_.clear();
  if (reduceMotion_ || (!from && !to)) {
    if (to) progress_[*to] = 1;
    viewport()->update();
    return;
  }
  animatingOut_ = from;
  animatingIn_ = to;
  if (from) progress_[*from] = 1;
  if (to) progress_[*to] = 0;
  selectionAnimation_.start();
}

std::optional<document::Uuid> NoteTimelineView::cardAt(const QPoint& point) const {
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return std::nullopt;
  // The row's rectangle also covers the gap above the card and the margins beside it.
  if (!delegate_.cardRect(index, visualRect(index)).contains(point)) return std::nullopt;
  return model_.noteAt(index.row()).id;
}

void NoteTimelineView::openCard(const document::Uuid& id) {
  if (actions_.onOpen) {
    actions_.onOpen(id);
  } else if (actions_.writeSelection) {
    actions_.writeSelection(id);
  }
  paneFocus_.set(Pane::sidebar);
}

void NoteTimelineView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QListView::mousePressEvent(event);
  pressed_ = true;
  pressedCard_ = cardAt(event->position().toPoint());
}

void NoteTimelineView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QListView::mouseReleaseEvent(event);
  pressed_ = false;
  const auto released = cardAt(event->position().toPoint());
  // A click counts when press and release agree: both off the cards, or both on the same card.
  // Dragging from a card to another or to the background does nothing.
  if (!pressedCard_ && !released) {
    if (actions_.onBackgroundTap) actions_.onBackgroundTap();
  } else if (pressedCard_ && released == pressedCard_) {
    openCard(*released);
  }
  pressedCard_.reset();
}

// A double click is two single clicks here; the base class would start editing.
void NoteTimelineView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

// No rubber band or drag selection.
void NoteTimelineView::mouseMoveEvent(QMouseEvent*) {}

void NoteTimelineView::keyPressEvent(QKeyEvent* event) {
  // The keypad modifier is left out on purpose of this mask's effect: macOS sets it on arrow keys,
  // which must still reach the switch below.
  if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
    return QListView::keyPressEvent(event);
  }
  switch (event->key()) {
    case Qt::Key_Up:
      moveSelection(-1);
      break;
    case Qt::Key_Down:
      moveSelection(1);
      break;
    case Qt::Key_Right:
      paneFocus_.set(Pane::editor);
      break;
    case Qt::Key_Left:
      break;
    default:
      if (const auto action = toolkit::pageKeyAction(event->key())) {
        // A running scroll animation would overwrite the new position at its next step.
        scrollAnimation_.stop();
        verticalScrollBar()->triggerAction(*action);
        break;
      }
      return QListView::keyPressEvent(event);
  }
  event->accept();
}

void NoteTimelineView::moveSelection(int step) {
  if (!selection_) return;
  const auto row = model_.rowOf(*selection_);
  if (!row) return;
  const int target = *row + step;
  if (target < 0 || target >= model_.rowCount()) return;
  // Copied before the callback, which may bring in new notes and shift the rows; scrollToCentre()
  // looks the row up again by id.
  const document::Uuid id = model_.noteAt(target).id;
  if (actions_.writeSelection) actions_.writeSelection(id);
  scrollToCentre(id, true);
}

// Rows never painted are placed by estimated heights; the rows down to the target are cut first,
// so that the target lands where it will stay.
void NoteTimelineView::settleHeightsThrough(int row) {
  bool changed = false;
  for (int r = 0; r <= row; ++r) changed = delegate_.settleHeight(model_.index(r)) || changed;
  if (changed) doItemsLayout();
}

void NoteTimelineView::scrollToCentre(const document::Uuid& id, bool animated) {
  const auto row = model_.rowOf(id);
  if (!row) return;
  scrollAnimation_.stop();
  settleHeightsThrough(*row);
  // Finds the target by really scrolling there and reading the bar. With 400 before and 950 after,
  // the bar is put back to 400 and animated to 950, with no paint in between.
  const int from = verticalScrollBar()->value();
  QListView::scrollTo(model_.index(*row), QAbstractItemView::PositionAtCenter);
  const int to = verticalScrollBar()->value();
  if (!animated || reduceMotion_ || from == to) return;
  verticalScrollBar()->setValue(from);
  scrollAnimation_.setStartValue(from);
  scrollAnimation_.setEndValue(to);
  scrollAnimation_.start();
}

// Lets the views follow the state change that asked for the scroll first.
void NoteTimelineView::scrollToCentreNextTurn(const document::Uuid& id, bool animated) {
  // The id is captured by value and its row looked up when the timer fires, so a note gone by then
  // is ignored. The timer is dropped if the view is destroyed first.
  QTimer::singleShot(0, this, [this, id, animated] { scrollToCentre(id, animated); });
}

void NoteTimelineView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  if (!paneFocus_.is(Pane::sidebar)) paneFocus_.set(Pane::sidebar);
}

QMenu* NoteTimelineView::makeContextMenu(const document::Uuid& id, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addAction(QStringLiteral("Copy Note Link"), menu, [id] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) copyNoteLink(document::NoteLink{id}, *clipboard);
  });
  QAction* archive = menu->addAction(toolkit::symbolIcon(QStringLiteral("archivebox")), QStringLiteral("Archive Note"),
                                     menu, [this, id] {
                                       if (actions_.onArchive) actions_.onArchive(id);
                                     });
  // Decided once, when the menu is built; without a canArchive callback the entry is disabled.
  archive->setEnabled(actions_.canArchive && actions_.canArchive(id));
  return menu;
}

void NoteTimelineView::contextMenuEvent(QContextMenuEvent* event) {
  std::optional<document::Uuid> id;
  QPoint at = event->globalPos();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    // The menu key names a point of the list, not a card: the menu is the selected note's, at its card.
    const auto row = selection_ ? model_.rowOf(*selection_) : std::nullopt;
    if (!row) return;
    const QModelIndex index = model_.index(*row);
    // Scrolls first, because the card's rectangle, and so the menu's place, depends on the scroll
    // position.
    QListView::scrollTo(index);
    id = selection_;
    at = viewport()->mapToGlobal(delegate_.cardRect(index, visualRect(index)).center().toPoint());
  } else {
    id = cardAt(event->pos());
  }
  if (!id) return;
  QMenu* menu = makeContextMenu(*id, this);
  // popup() returns at once, so the menu has to delete itself; otherwise each one would live as
  // long as the view.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(at);
}

void NoteTimelineView::paintEvent(QPaintEvent* event) {
  paintedRegion_ = event->region();
  paintingSelected_ = false;
  // Paints the rows in order; the selected card is painted again afterwards, so that neighbours do
  // not cover its lifted, enlarged edges. The flag tells the delegate which pass is running. The
  // second painter is opened after this call because a widget allows one active painter at a time.
  QListView::paintEvent(event);
  if (!selection_) return;
  const auto row = model_.rowOf(*selection_);
  if (!row) return;
  const QModelIndex index = model_.index(*row);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  QPainter painter(viewport());
  paintingSelected_ = true;
  delegate_.paint(&painter, option, index);
  paintingSelected_ = false;
}

}  // namespace pallimer

#include "moc_note_timeline_view.cpp"
