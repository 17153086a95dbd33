// The editor pane of the notes window while it shows the archive: the selected archived note, read
// only, in a scrolling column of at most 640 pixels (its archive date, a mark for an emptied note, the
// whole text, selectable), with a Restore capsule that is disabled while the note's restore runs; with
// nothing selected, the prompt "Select an archived note". It keeps no state: it follows the model.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QWidget>

#include "document/note_font_style/note_font_style.h"
#include "ui/notes_window/archive_model.h"

namespace pallimer {

class ArchivePreview : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kColumnMaximumWidth = 640;

  explicit ArchivePreview(ArchiveModel& model, QWidget* parent = nullptr);

  void setFontStyle(document::NoteFontStyle style);

  QLabel& prompt() const { return *prompt_; }
  QScrollArea& scrollArea() const { return *scroll_; }
  QLabel& dateLabel() const { return *date_; }
  QLabel& emptiedLabel() const { return *emptied_; }
  QLabel& body() const { return *body_; }
  QAbstractButton& restoreButton() const { return *restore_; }
  bool showsEntry() const;

 private:
  void showEntry();

  ArchiveModel& model_;
  document::NoteFontStyle fontStyle_ = document::NoteFontStyle::sansSerif;
  QStackedLayout* pages_;
  QLabel* prompt_;
  QScrollArea* scroll_;
  QLabel* date_;
  QLabel* emptied_;
  QLabel* body_;
  QAbstractButton* restore_;
};

}  // namespace pallimer
