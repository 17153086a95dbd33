// Shows the slash menu's state as a small floating list next to the typed "/": a tool window that
// never takes focus, so typing goes on in the text view while the list follows the query. The rows
// are painted; a click picks a row's kind. The highlighted row is announced to assistive technology
// through the panel's accessible description.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "slash_menu_state.h"

class QWidget;

namespace pallimer {

class BlockTextView;
class SlashMenuPanel;
class SlashMenuRow;

using SlashMenuPick = std::function<void(blockediting::SemanticBlockKind)>;

class SlashMenuPresenter {
 public:
  SlashMenuPresenter() = default;
  SlashMenuPresenter(const SlashMenuPresenter&) = delete;
  SlashMenuPresenter& operator=(const SlashMenuPresenter&) = delete;
  ~SlashMenuPresenter();

  // True when the state was handled: shown, hidden for a closed state, or left alone because the view
  // is not shown. False when the menu cannot be shown now (the view lacks focus, or no frame fits).
  bool show(const blockediting::SlashMenuState& state, BlockTextView& view, SlashMenuPick pick);
  // Safe when nothing is shown.
  void hide();

  // The panel's screen rectangle for the "/" at `anchor`; none when it has no place.
  std::optional<QRect> frame(const BlockTextView& view, std::int64_t anchor, QSizeF size) const;

  QWidget* panel() const;
  const std::vector<SlashMenuRow*>& rows() const { return rows_; }
  const QString& lastAnnouncement() const { return lastAnnouncement_; }

 private:
  void announce(const blockediting::SlashMenuState& state);

  QPointer<SlashMenuPanel> panel_;
  std::vector<SlashMenuRow*> rows_;
  QString lastAnnouncement_;
};

}  // namespace pallimer
