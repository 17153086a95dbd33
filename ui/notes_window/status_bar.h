// The one-line strip under a stored note's editor: "N words", "N characters", the store's newest
// error in red (none while a library recovery issue is published), and when the note last changed.
// It follows the note it is given and the store's error state.
#pragma once

#include <QLabel>
#include <QWidget>

#include "app/note_store/note_store.h"
#include "ui/notes_window/text_counts.h"

namespace pallimer {

// A one-line label that cuts its text at the end with an ellipsis when it does not fit.
class ElidedLabel : public QWidget {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class StatusBar : public QWidget {
  Q_OBJECT
 public:
  StatusBar(NoteStore& store, QWidget* parent = nullptr);

  void setNote(const document::Note& note);

  QString wordText() const { return words_->text(); }
  QString characterText() const { return characters_->text(); }
  QString dateText() const { return date_->text(); }
  // The error shown, empty when none is.
  QString errorText() const;
  ElidedLabel& errorLabel() const { return *error_; }
  const NoteTextCounter& counter() const { return counter_; }

 private:
  void showError();

  NoteStore& store_;
  NoteTextCounter counter_;
  QLabel* words_;
  QLabel* characters_;
  QWidget* errorBox_;
  ElidedLabel* error_;
  QLabel* date_;
};

}  // namespace pallimer
