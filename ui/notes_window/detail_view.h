// The editor side of the notes window: the selected note in a NoteEditor, or, when nothing (or no
// listed note) is selected, a draft owned by the pane that becomes a stored note on its first edit
// with text. It keeps one editor per identity "<note id>:<editing context>", so typing goes on in the
// same editor when the draft is stored, and makes a new one when either part changes. Every edited
// document is routed to the store: dropped for a superseded editing context or during a restore.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/notes_window/note_editor.h"

namespace pallimer {

class DetailView : public QWidget {
  Q_OBJECT
 public:
  // `now` gives the draft's dates; the wall clock when empty.
  DetailView(NoteStore& store, PaneFocus& paneFocus, Analytics& analytics,
             std::function<document::NoteTime()> now = {}, QWidget* parent = nullptr);

  void setFontStyle(document::NoteFontStyle style);

  NoteEditor* editor() const { return editor_; }
  // The session the "Format" menu reads: the shown editor's.
  BlockEditorSession* editorSession() const { return editor_ ? &editor_->session() : nullptr; }
  const document::Note& draft() const { return draft_; }
  QString editorIdentity() const { return identity_; }

 signals:
  void editorSessionChanged(pallimer::BlockEditorSession* session);

 private:
  void refresh();
  void selectionChanged();
  void route(const document::SemanticDocument& document);
  document::Note freshDraft() const;
  document::NoteTime now() const;

  NoteStore& store_;
  PaneFocus& paneFocus_;
  Analytics& analytics_;
  std::function<document::NoteTime()> now_;
  document::NoteFontStyle fontStyle_ = document::NoteFontStyle::sansSerif;
  document::Note draft_;
  QPointer<NoteEditor> editor_;
  QString identity_;
  // Of the latest refresh, for routing the edits that follow it.
  document::Uuid editorID_;
  document::Uuid context_;
  bool hadBinding_ = false;
};

}  // namespace pallimer
