// The buttons floating over the notes window's top edge: on the left the notes toggle alone in a
// glass capsule, on the right a capsule with the window's other controls (the New Note button and
// the editor toggle, once their actions are bound). The row is 52 pixels high, 12 from each side
// (the window keeps its native title bar, so nothing sits under a title-bar area). The capsules are
// children of the content view placed by `place`, not of a row widget, so the gaps between them
// stay clickable. The controls keep no state: `update` redraws them from the pane flags.
#pragma once

#include <QToolButton>
#include <QWidget>
#include <functional>

#include "ui/toolkit/floating_glass.h"

namespace pallimer {

class FloatingControls : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 52;
  static constexpr int kSideInset = 12;
  static constexpr int kButtonSize = 28;
  static constexpr int kCapsulePadding = 4;
  static constexpr int kCapsuleSpacing = 4;

  struct Actions {
    std::function<void()> toggleNotes;
    // Unbound actions leave their buttons out.
    std::function<void()> newNote;
    std::function<void()> toggleEditor;
  };
  struct State {
    bool sidebarCollapsed = false;
    bool editorCollapsed = false;
  };

  FloatingControls(QWidget& host, Actions actions);

  void update(State state);
  // Lays the row over the top of `area` (the host's coordinates).
  void place(const QRect& area);

  QToolButton& notesToggle() const { return *notesToggle_; }
  QToolButton* newNoteButton() const { return newNote_; }
  QToolButton* editorToggle() const { return editorToggle_; }
  QWidget& trailingCapsule() const { return *trailingCapsule_; }
  // The symbol a button shows, by its symbol name.
  static QString symbolOf(const QToolButton& button);

 private:
  QToolButton* makeButton(QWidget* parent, const QString& symbol, const std::function<void()>& action);
  static void showSymbol(QToolButton& button, const QString& symbol);

  toolkit::FloatingGlass* notesCapsule_;
  QToolButton* notesToggle_;
  toolkit::FloatingGlass* trailingCapsule_;
  QToolButton* newNote_ = nullptr;
  QToolButton* editorToggle_ = nullptr;
};

}  // namespace pallimer
