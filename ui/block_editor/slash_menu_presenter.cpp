/*
 * Keeps one floating panel in step with the slash menu's state. show() takes the panel down for a
 * state without a range; otherwise it works out a place from where the "/" sits on screen,
 * rebuilds the rows and announces the highlighted one. The panel is kept from one call to the
 * next, while the rows are replaced each time. hide() drops panel, rows and remembered
 * announcement together, so the next show() starts afresh.
 */
#include "ui/block_editor/slash_menu_presenter.h"

#include <QAccessible>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "ui/block_editor/block_text_view.h"
#include "ui/block_editor/slash_menu_frame.h"
#include "ui/block_editor/slash_menu_panel.h"

namespace pallimer {

// The pointer is already null if the panel was destroyed along with its window, and deleting null
// does nothing.
SlashMenuPresenter::~SlashMenuPresenter() { delete panel_.data(); }

QWidget* SlashMenuPresenter::panel() const { return panel_.data(); }

std::optional<QRect> SlashMenuPresenter::frame(const BlockTextView& view, std::int64_t anchor, QSizeF size) const {
  const QTextDocument& document = *view.document();
  // characterCount() includes the final paragraph separator, so for "ab/" it is 4 and anchors 0 to
  // 2 pass. This also keeps anchor + 1 below a valid cursor position.
  if (!view.isVisible() || anchor < 0 || anchor >= document.characterCount() - 1) return std::nullopt;
  QTextCursor slashCursor(const_cast<QTextDocument*>(&document));
  slashCursor.setPosition(static_cast<int>(anchor));
  QRect caret = view.cursorRect(slashCursor);
  slashCursor.setPosition(static_cast<int>(anchor) + 1);
  // A cursor rectangle is only a thin caret, so the ones before and after the "/" are joined to
  // cover the whole character.
  caret = caret.united(view.cursorRect(slashCursor));
  const QRectF slash(view.viewport()->mapToGlobal(caret.topLeft()), caret.size());
  const QRectF visible(view.viewport()->mapToGlobal(QPoint(0, 0)), view.viewport()->size());
  const QWidget* window = view.window();
  const QRectF windowRect(window->mapToGlobal(QPoint(0, 0)), window->size());
  const std::optional<QRectF> placed = slashMenuFrame(slash, visible, windowRect, size);
  if (!placed) return std::nullopt;
  return placed->toRect();
}

bool SlashMenuPresenter::show(const blockediting::SlashMenuState& state, BlockTextView& view, SlashMenuPick pick) {
  if (!state.range) {
    hide();
    return true;
  }
  if (!view.isVisible()) return true;
  if (view.window()->focusWidget() != &view) return false;
  const int count = static_cast<int>(state.matches.size());
  const std::optional<QRect> placed = frame(view, state.range->location, slashMenuSize(count));
  if (!placed) return false;

  // A panel left under another window cannot serve this view, so it is dropped and a new one is
  // made.
  if (panel_ && panel_->parentWidget() != view.window()) hide();
  if (!panel_) panel_ = new SlashMenuPanel(view.window());
  // Rows go later: a click on one of them may be what brought us here.
  for (SlashMenuRow* row : rows_) {
    // Deletion waits for the event loop; hiding keeps the old rows from showing among the new ones
    // until then.
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  for (int i = 0; i < count; ++i) {
    auto* row = new SlashMenuRow(state.matches[static_cast<std::size_t>(i)], i == state.highlightedIndex, pick,
                                 panel_.data());
    row->setGeometry(slashMenuRowRect(i, placed->width()).toRect());
    row->show();
    rows_.push_back(row);
  }
  panel_->setGeometry(*placed);
  panel_->show();
  panel_->raise();
  panel_->update();
  announce(state);
  return true;
}

void SlashMenuPresenter::announce(const blockediting::SlashMenuState& state) {
  const auto count = static_cast<std::int64_t>(state.matches.size());
  const bool inside = state.highlightedIndex >= 0 && state.highlightedIndex < count;
  const QString title =
      inside ? QString::fromStdString(state.matches[static_cast<std::size_t>(state.highlightedIndex)].title) : QString();
  const QString text = QStringLiteral("Block types. %1. %2 of %3.").arg(title).arg(state.highlightedIndex + 1).arg(count);
  if (text == lastAnnouncement_) return;
  lastAnnouncement_ = text;
  // No announcement event exists here: the panel's description changes and says so.
  panel_->setAccessibleDescription(text);
  QAccessibleEvent event(panel_.data(), QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&event);
}

void SlashMenuPresenter::hide() {
  rows_.clear();
  lastAnnouncement_.clear();
  if (panel_) {
    panel_->hide();
    panel_->deleteLater();
    // Cleared at once, so that a show() before the deferred deletion makes a new panel instead of
    // reusing the dying one.
    panel_ = nullptr;
  }
}

}  // namespace pallimer
