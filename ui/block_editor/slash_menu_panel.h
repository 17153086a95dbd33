// The slash menu's window and rows. The panel is a frameless tool window that is shown without
// being activated and never takes focus; its rows take no focus either. It is rounded where
// translucent windows show (a compositing manager runs), else opaque and square.
#pragma once

#include <QWidget>

#include "block_command.h"
#include "ui/block_editor/slash_menu_presenter.h"

namespace pallimer {

class SlashMenuPanel : public QWidget {
  Q_OBJECT
 public:
  explicit SlashMenuPanel(QWidget* window);

  bool isRounded() const { return rounded_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const bool rounded_;
};

class SlashMenuRow : public QWidget {
  Q_OBJECT
 public:
  SlashMenuRow(blockediting::BlockCommand command, bool highlighted, SlashMenuPick pick, QWidget* parent);

  const blockediting::BlockCommand& command() const { return command_; }
  bool isHighlighted() const { return highlighted_; }
  // "Ctrl+Shift+" and the command's key: the Format menu's shortcut.
  QString keyHint() const;
  void choose();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  blockediting::BlockCommand command_;
  bool highlighted_;
  SlashMenuPick pick_;
};

}  // namespace pallimer
