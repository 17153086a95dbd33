/*
 * Builds one menu item per block command and routes a triggered item through the focused session
 * and its text view to that view's coordinator, which does the formatting. The items share a
 * single enabled state, recomputed when the application's focus moves, when the observed session's
 * canFormat changes and just before the menu opens. The menu follows one session at a time and
 * moves its connection when the focus reaches another.
 */
#include "ui/block_editor/block_format_menu.h"

#include <QApplication>

#include "block_command.h"
#include "ui/block_editor/block_editor_coordinator.h"
#include "ui/block_editor/block_editor_session.h"
#include "ui/block_editor/block_text_view.h"

namespace pallimer {

using blockediting::BlockCommand;
using blockediting::SemanticBlockKind;

// Qt's key codes for digits and capital letters equal their ASCII codes, which makes the cast
// work: 'B' gives Ctrl+Shift+B. A lower-case letter would not name the same key.
QKeySequence formatShortcut(char key) {
  return QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, static_cast<Qt::Key>(key)));
}

QIcon blockKindIcon(SemanticBlockKind kind) {
  switch (kind) {
    case SemanticBlockKind::text: return QIcon::fromTheme(QStringLiteral("format-text-direction-ltr"));
    case SemanticBlockKind::heading: return QIcon::fromTheme(QStringLiteral("format-text-bold"));
    case SemanticBlockKind::bullet: return QIcon::fromTheme(QStringLiteral("format-list-unordered"));
    case SemanticBlockKind::checkbox: return QIcon::fromTheme(QStringLiteral("checkbox"));
  }
  return {};
}

BlockFormatMenu::BlockFormatMenu(const FormatMenuContext& context, QWidget* parent)
    : QMenu(QStringLiteral("Format"), parent), context_(context) {
  for (const BlockCommand& command : BlockCommand::all()) {
    QAction* item = addAction(blockKindIcon(command.kind), QString::fromStdString(command.title));
    item->setShortcut(formatShortcut(command.key));
    const SemanticBlockKind kind = command.kind;
    connect(item, &QAction::triggered, this, [this, kind] { apply(kind); });
    actions_.emplace_back(kind, item);
  }
  connect(qApp, &QApplication::focusChanged, this, &BlockFormatMenu::refresh);
  connect(this, &QMenu::aboutToShow, this, &BlockFormatMenu::refresh);
  refresh();
}

QAction* BlockFormatMenu::action(SemanticBlockKind kind) const {
  for (const auto& [itemKind, item] : actions_) {
    if (itemKind == kind) return item;
  }
  return nullptr;
}

void BlockFormatMenu::refresh() {
  BlockEditorSession* session = context_.focusedEditorSession();
  if (session != observedSession_.data()) {
    // The old connection goes first, so a session that has lost the focus no longer triggers a
    // refresh.
    disconnect(sessionConnection_);
    observedSession_ = session;
    if (session) sessionConnection_ = connect(session, &BlockEditorSession::canFormatChanged, this, &BlockFormatMenu::refresh);
  }
  const bool enabled = session && session->canFormat() && !context_.focusedWindowShowsArchive();
  for (const auto& entry : actions_) entry.second->setEnabled(enabled);
}

// The session is looked up again at the moment of the trigger, not taken from the last refresh;
// with no session, view or coordinator the command does nothing.
void BlockFormatMenu::apply(SemanticBlockKind kind) {
  BlockEditorSession* session = context_.focusedEditorSession();
  if (!session) return;
  BlockTextView* view = session->textView();
  if (!view) return;
  if (BlockEditorCoordinator* coordinator = view->editorCoordinator()) coordinator->format(kind);
}

}  // namespace pallimer

#include "moc_block_format_menu.cpp"
