// The pane action shared by the notes window's floating editor toggle and the View menu's "Hide
// Editor" / "Show Editor": hides or shows the editor pane. The caller keeps the collapse flag (the
// user default "editorPaneCollapsed") and stores the value returned.
#pragma once

#include "app/analytics/analytics.h"
#include "app/note_store/note_store.h"

namespace pallimer {

// Before hiding (`collapsed` false) ends text editing in the active window (committing a running
// composition) and clears the store's selection; on every call records "Layout.paneToggled" for the
// editor on `analytics`, else on Analytics::shared(). Returns the new flag, the opposite of
// `collapsed`. Main thread only.
bool toggleEditor(bool collapsed, NoteStore& store, Analytics* analytics = nullptr);

}  // namespace pallimer
