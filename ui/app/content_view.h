// The notes window's content: the split pane with the sidebar and the detail pane (the archive list
// and the archive preview while the archive model shows the archive), the floating
// controls over its top edge, the store's last error in a strip along the bottom, and one
// window-modal alert per note-link alert. The split fraction and the two collapse flags live in the
// user defaults (PaneDefaults) and the view follows every write of them, wherever it was made. It
// owns the pane focus and moves it when the selection changes, the editor pane hides or shows, and
// a note link has been opened.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/note_store/note_store.h"
#include "ui/app/floating_controls.h"
#include "ui/app/pane_defaults.h"
#include "ui/note_views/note_font_selection.h"
#include "ui/notes_window/archive_list.h"
#include "ui/notes_window/archive_model.h"
#include "ui/notes_window/archive_preview.h"
#include "ui/notes_window/detail_view.h"
#include "ui/notes_window/pane_focus.h"
#include "ui/notes_window/sidebar_view.h"
#include "ui/notes_window/split_pane.h"

namespace pallimer {

class ContentView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMinimumPaneWidth = 360;
  // Both panes at their minimum and the 3-pixel divider.
  static constexpr int kMinimumWidthBothPanes = 723;

  // Works on `archiveModel` when one is given, else on one of its own.
  ContentView(NoteStore& store, platform::UserDefaults& defaults, Analytics& analytics,
              ArchiveModel* archiveModel = nullptr, QWidget* parent = nullptr);
  ~ContentView() override;

  // The sidebar's deselect action: ends text editing, focuses the sidebar, clears the selection
  // and shows the editor pane.
  void clearSelection();

  PaneFocus& paneFocus() { return paneFocus_; }
  SplitPane& splitPane() const { return *split_; }
  SidebarView& sidebar() const { return *sidebar_; }
  DetailView& detail() const { return *detail_; }
  ArchiveList& archiveList() const { return *archiveList_; }
  ArchivePreview& archivePreview() const { return *archivePreview_; }
  ArchiveModel& archive() const { return *archive_; }
  FloatingControls& floatingControls() const { return *controls_; }
  // Null while no strip shows.
  QLabel* errorStrip() const { return errorStrip_->isVisibleTo(this) ? errorStrip_ : nullptr; }
  QMessageBox* noteLinkAlert() const { return alert_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyPaneDefaults();
  void defaultsChanged(const QString& key);
  void selectionChanged();
  void focusBlankSelection();
  void editorCollapsedChanged();
  void openedNoteLinkChanged();
  void showErrorStrip();
  void showNoteLinkAlert();
  void toggleNotes();
  void toggleArchive();
  void newNote();
  void toggleEditor();
  void showPanes();
  void placeControls();

  NoteStore& store_;
  Analytics& analytics_;
  PaneDefaults panes_;
  std::unique_ptr<ArchiveModel> ownArchive_;
  ArchiveModel* archive_;
  NoteFontSelection fontSelection_;
  PaneFocus paneFocus_;
  SplitPane* split_;
  SidebarView* sidebar_;
  DetailView* detail_;
  ArchiveList* archiveList_;
  ArchivePreview* archivePreview_;
  QLabel* errorStrip_;
  FloatingControls* controls_;
  QPointer<QMessageBox> alert_;
  bool editorCollapsed_;
};

}  // namespace pallimer
