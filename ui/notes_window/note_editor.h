// The editor of one note in the detail pane: the block editor with its session, a notice under a
// note the editor cannot change, and for a stored note the status bar. It maps the block editor's
// focus events onto the window's pane focus. One editor lives per identity (note id and editing
// context); the detail pane makes a new one when the identity changes.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

#include "ui/block_editor/block_editor.h"
#include "ui/block_editor/block_editor_session.h"
#include "ui/block_editor/block_text_view.h"
#include "ui/notes_window/pane_focus.h"
#include "ui/notes_window/status_bar.h"

namespace pallimer {

class NoteEditor : public QWidget {
  Q_OBJECT
 public:
  struct Input {
    document::Note note;
    bool isDraft = true;
    document::NoteFontStyle fontStyle = document::NoteFontStyle::sansSerif;
    bool allowsEditing = true;
  };

  // Edited documents go to onDocumentChange.
  NoteEditor(NoteStore& store, PaneFocus& paneFocus, Analytics& analytics, Input input,
             std::function<void(const document::SemanticDocument&)> onDocumentChange, QWidget* parent = nullptr);

  void setInput(Input input);
  // Hides the editor and deletes it later (it may be inside its own callback). From here on it no
  // longer speaks for the pane focus: its text view losing the keyboard as it goes, one turn later,
  // is nobody leaving the editor, and would take the focus from the editor that replaced it.
  void retire();

  BlockEditor& blockEditor() const { return *editor_; }
  BlockEditorSession& session() { return session_; }
  // Null for a draft.
  StatusBar* statusBar() const { return statusBar_->isVisibleTo(this) ? statusBar_ : nullptr; }
  bool showsReadOnlyNotice() const { return notice_->isVisibleTo(this); }

 private:
  BlockEditorInput editorInput() const;

  PaneFocus& paneFocus_;
  bool retired_ = false;
  BlockEditorSession session_;
  Input input_;
  BlockEditor* editor_;
  QLabel* notice_;
  QWidget* divider_;
  StatusBar* statusBar_;
};

}  // namespace pallimer
