/*
 * Flips the pane flag; when hiding, the running edit ends first, while its note is still selected,
 * then the selection goes.
 */
#include "ui/app/toggle_editor.h"

#include "ui/notes_window/archive_model.h"

namespace pallimer {

bool toggleEditor(bool collapsed, NoteStore& store, Analytics* analytics) {
  if (!collapsed) {
    ArchiveModel::finishEditing(nullptr);
    store.list().setSelection(std::nullopt);
  }
  (analytics ? *analytics : Analytics::shared()).record(AnalyticsEvent::paneToggled(AnalyticsPane::editor));
  return !collapsed;
}

}  // namespace pallimer
