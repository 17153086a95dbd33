// The buttons floating over the notes window's top edge: on the left the notes toggle alone in a
// glass capsule, on the right a capsule with the archive button (hit only on its symbol), the share
// button (outside the archive), the New Note button and the editor toggle. The row is 52 pixels
// high, 12 from each side (the window keeps its native title bar, so nothing sits under a title-bar
// area). The capsules are children of the content view placed by `place`, not of a row widget, so
// the gaps between them stay clickable. Every button is drawn in the plain button style: its icon
// alone, never a square panel or focus frame inside the round capsule. The controls keep no state:
// `update` redraws them from the pane flags and the archive mode.
#pragma once

#include <QToolButton>
#include <QWidget>
#include <functional>

#include "ui/toolkit/floating_glass.h"
#include "ui/toolkit/plain_button_style.h"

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
    std::function<void()> toggleArchive;
    std::function<void()> newNote;
    std::function<void()> toggleEditor;
  };
  struct State {
    bool sidebarCollapsed = false;
    bool editorCollapsed = false;
    bool isArchive = false;
  };

  // `shareButton` joins the trailing capsule.
  FloatingControls(QWidget& host, Actions actions, QToolButton& shareButton);

  void update(State state);
  // Lays the row over the top of `area` (the host's coordinates).
  void place(const QRect& area);

  QToolButton& notesToggle() const { return *notesToggle_; }
  QToolButton& archiveButton() const { return *archive_; }
  QToolButton& shareButton() const { return share_; }
  QToolButton& newNoteButton() const { return *newNote_; }
  QToolButton& editorToggle() const { return *editorToggle_; }
  QWidget& trailingCapsule() const { return *trailingCapsule_; }
  // The symbol a button shows, by its symbol name.
  static QString symbolOf(const QToolButton& button);

 private:
  QToolButton* makeButton(QWidget* parent, const QString& symbol, const std::function<void()>& action,
                          QToolButton* button = nullptr);
  static void showSymbol(QToolButton& button, const QString& symbol);

  toolkit::PlainButtonStyle* plainStyle_;
  toolkit::FloatingGlass* notesCapsule_;
  QToolButton* notesToggle_;
  toolkit::FloatingGlass* trailingCapsule_;
  QToolButton* archive_;
  QToolButton& share_;
  QToolButton* newNote_;
  QToolButton* editorToggle_;
};

}  // namespace pallimer
