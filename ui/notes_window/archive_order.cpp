#include "ui/notes_window/archive_order.h"

namespace pallimer {

bool archivedBefore(const document::ArchivedNote& a, const document::ArchivedNote& b) {
  if (a.archivedAt != b.archivedAt) {
    // An undated note counts as archived in the distant past.
    if (!a.archivedAt) return false;
    if (!b.archivedAt) return true;
    return *a.archivedAt > *b.archivedAt;
  }
  return a.note.id > b.note.id;
}

}  // namespace pallimer
