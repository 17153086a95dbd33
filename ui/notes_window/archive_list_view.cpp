/*
 * Shows the archive model's visible entries as cards and turns clicks and plain keys into
 * selections on that model. The model owns the selection; the view connects to none of its
 * signals, so showEntries and showSelection have to be called after a change. A selection change
 * starts a fade, whose progress for each card selectionProgress reports. Row heights are settled
 * late through the delegate, so both the layout and the keyboard scrolling settle rows before they
 * rely on positions.
 */
#include "ui/notes_window/archive_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "ui/toolkit/colors.h"
#include "ui/toolkit/page_keys.h"
#include "ui/toolkit/reduce_motion.h"

namespace pallimer {
namespace {

constexpr int kFadeDurationMs = 160;

}  // namespace

ArchiveListView::ArchiveListView(ArchiveModel& model, std::function<void()> onSelect, QWidget* parent)
    : QListView(parent),
      model_(model),
      onSelect_(std::move(onSelect)),
      rows_(this),
      delegate_(*this),
      reduceMotion_(toolkit::platformReducesMotion()) {
  setModel(&rows_);
  setItemDelegate(&delegate_);
  // Qt's own selection stays off, since the selected card comes from the model and the fade.
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setResizeMode(QListView::Adjust);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, toolkit::notePage());
  palette.setColor(QPalette::Window, toolkit::notePage());
  setPalette(palette);

  fade_.setDuration(kFadeDurationMs);
  fade_.setEasingCurve(QEasingCurve::OutQuad);
  fade_.setStartValue(0.0);
  fade_.setEndValue(1.0);
  // Both cards move on one clock: at value 0.25 the new card stands at 0.25 and the old one at
  // 0.75. Either may be absent, when the selection starts from none or is cleared.
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (fadingIn_) progress_[*fadingIn_] = value.toDouble();
    if (fadingOut_) progress_[*fadingOut_] = 1 - value.toDouble();
    viewport()->update();
  });
  showEntries();
}

void ArchiveListView::setFontStyle(document::NoteFontStyle style) {
  delegate_.setFontStyle(style);
  doItemsLayout();
  viewport()->update();
}

void ArchiveListView::showEntries() {
  rows_.setRows(model_.visible());
  showSelection();
}

// Comparing with the selection shown last makes repeated calls harmless to a running fade. A new
// change drops the progress of the earlier fade, so at most two cards have an entry in the map.
void ArchiveListView::showSelection() {
  const std::optional<document::Uuid> selection = model_.selection();
  if (selection == shownSelection_) return;
  fade_.stop();
  progress_.clear();
  fadingOut_ = shownSelection_;
  fadingIn_ = selection;
  shownSelection_ = selection;
  if (reduceMotion_) {
    if (selection) progress_[*selection] = 1;
    viewport()->update();
    return;
  }
  fade_.start();
}

double ArchiveListView::selectionProgress(const document::Uuid& id) const {
  const auto found = progress_.find(id);
  return found == progress_.end() ? 0.0 : found->second;
}

// A settled height can move further rows into view, so settling and layout repeat until a round
// changes nothing, at most three times. The qualified base call keeps this override from calling
// itself.
void ArchiveListView::doItemsLayout() {
  constexpr int kSettlingRounds = 3;
  QListView::doItemsLayout();
  for (int round = 0; round < kSettlingRounds; ++round) {
    bool changed = false;
    for (QModelIndex index = indexAt(QPoint(viewport()->width() / 2, 0)); index.isValid();
         index = rows_.index(index.row() + 1)) {
      if (visualRect(index).top() > viewport()->height()) break;
      // settleHeight stands first, so it runs for each row even once a change is known.
      changed = delegate_.settleHeight(index) || changed;
    }
    if (!changed) return;
    QListView::doItemsLayout();
  }
}

// The row is larger than its card, so a point in a row but beside the card counts as no card.
std::optional<document::Uuid> ArchiveListView::cardAt(const QPoint& point) const {
  const QModelIndex index = indexAt(point);
  if (!index.isValid() || !delegate_.cardRect(index, visualRect(index)).contains(point)) return std::nullopt;
  return rows_.entryAt(index.row()).note.id;
}

void ArchiveListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QListView::mousePressEvent(event);
  pressedCard_ = cardAt(event->position().toPoint());
}

void ArchiveListView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QListView::mouseReleaseEvent(event);
  const auto released = cardAt(event->position().toPoint());
  // A press and a release both off the cards would compare equal as empty values, hence the first
  // test, which also makes the dereference below valid.
  if (pressedCard_ && released == pressedCard_) {
    model_.setSelection(*released);
    setFocus(Qt::MouseFocusReason);
  }
  pressedCard_.reset();
}

// Qt sends the second press of a quick pair as a double click; without this the release after it
// would find no pressed card.
void ArchiveListView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void ArchiveListView::keyPressEvent(QKeyEvent* event) {
  // The keypad modifier is not in the mask, so arrows that carry it are still handled here.
  if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
    return QListView::keyPressEvent(event);
  }
  switch (event->key()) {
    case Qt::Key_Up: move(-1); break;
    case Qt::Key_Down: move(1); break;
    case Qt::Key_Right:
      if (rows_.rowCount() > 0 && onSelect_) onSelect_();
      break;
    case Qt::Key_Left: break;
    default:
      if (const auto action = toolkit::pageKeyAction(event->key())) {
        verticalScrollBar()->triggerAction(*action);
        break;
      }
      return QListView::keyPressEvent(event);
  }
  event->accept();
}

void ArchiveListView::move(int step) {
  const int count = rows_.rowCount();
  if (count == 0) return;
  const std::optional<int> row = model_.selection() ? rows_.rowOf(*model_.selection()) : std::nullopt;
  // With 5 cards, Down on row 4 clamps 5 back to 4. A selected note that is not among the rows
  // counts as no selection. The early return on an empty list also keeps the clamp's upper bound
  // from being -1.
  const int target = row ? std::clamp(*row + step, 0, count - 1) : (step < 0 ? count - 1 : 0);
  const document::Uuid id = rows_.entryAt(target).note.id;
  model_.setSelection(id);
  centre(id);
}

// Cuts the rows above the card first, so that it lands where it stays.
void ArchiveListView::centre(const document::Uuid& id) {
  const auto row = rows_.rowOf(id);
  if (!row) return;
  bool changed = false;
  for (int r = 0; r <= *row; ++r) changed = delegate_.settleHeight(rows_.index(r)) || changed;
  if (changed) QListView::doItemsLayout();
  scrollTo(rows_.index(*row), QAbstractItemView::PositionAtCenter);
}

}  // namespace pallimer

#include "moc_archive_list_view.cpp"
