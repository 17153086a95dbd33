// Copying a note's link: one clipboard item carrying the link's URL both as a URL and as text.
#pragma once

#include <QClipboard>

#include "app/analytics/analytics.h"
#include "document/note_link/note_link.h"

namespace pallimer {

// Replaces what the clipboard holds; records "Note.linkCopied" (on `analytics`, or the shared
// recorder when none is given) only when the clipboard then holds the link. Main thread only.
void copyNoteLink(const document::NoteLink& link, QClipboard& clipboard, Analytics* analytics = nullptr);

}  // namespace pallimer
