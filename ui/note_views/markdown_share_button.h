// The notes window's share button: pressing it exports the selected note as Markdown and opens a
// menu under the button with "Save as Markdown…" and "Copy Markdown". An export or write failure
// shows the window-modal alert "Unable to Export Markdown"; cancelling anything is silent.
#pragma once

#include <QPointer>
#include <QToolButton>
#include <memory>

#include "app/analytics/analytics.h"
#include "app/note_store/note_store.h"
#include "ui/note_views/markdown_save_location.h"

class QMessageBox;

namespace pallimer {

// What the button is given instead of reaching for globals.
struct MarkdownShareEnvironment {
  Analytics* analytics = nullptr;                         // Analytics::shared() when null
  std::shared_ptr<MarkdownSaveLocationChooser> chooser;   // fileDialogSaveLocationChooser() when null
};

class MarkdownShareButton : public QToolButton {
  Q_OBJECT
 public:
  // 28 by 28, enabled exactly while the store has a selected note. `store` outlives the button.
  explicit MarkdownShareButton(NoteStore& store, MarkdownShareEnvironment environment = {},
                               QWidget* parent = nullptr);

 private:
  void updateEnabled();
  void share();
  void showAlert(const QString& message);

  NoteStore& store_;
  Analytics& analytics_;
  std::shared_ptr<MarkdownSaveLocationChooser> chooser_;
  QPointer<QMessageBox> alert_;
};

}  // namespace pallimer
