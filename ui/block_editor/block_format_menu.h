// The "Format" menu: one item per block command ("Text", "Heading", "Bulleted List", "Checkbox") with
// Ctrl+Shift and the command's key, the Linux form of Shift-Command. An item turns the blocks under
// the selection of the focused note editor into its kind. The items are enabled only while the
// focused window has an editor session that can format and does not show the archive.
#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>

#include "document_types.h"

namespace pallimer {

class BlockEditorSession;

// What the menu reads of the focused window; the application shell binds it.
class FormatMenuContext {
 public:
  virtual ~FormatMenuContext() = default;
  virtual BlockEditorSession* focusedEditorSession() const = 0;
  virtual bool focusedWindowShowsArchive() const = 0;
};

QKeySequence formatShortcut(char key);
// A theme icon for the kind; null where the icon theme has none.
QIcon blockKindIcon(blockediting::SemanticBlockKind kind);

class BlockFormatMenu : public QMenu {
  Q_OBJECT
 public:
  // The context must outlive the menu.
  BlockFormatMenu(const FormatMenuContext& context, QWidget* parent = nullptr);

  QAction* action(blockediting::SemanticBlockKind kind) const;
  // Re-reads the focused session and archive flag; runs on focus changes, on the session's
  // `canFormatChanged` and before the menu shows. Call it when the archive flag changes.
  void refresh();

 private:
  void apply(blockediting::SemanticBlockKind kind);

  const FormatMenuContext& context_;
  std::vector<std::pair<blockediting::SemanticBlockKind, QAction*>> actions_;
  QMetaObject::Connection sessionConnection_;
  QPointer<BlockEditorSession> observedSession_;
};

}  // namespace pallimer
