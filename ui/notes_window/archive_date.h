// The archive date as the archive list and preview show it: the locale's abbreviated date and short
// time.
#pragma once

#include <QDateTime>

#include "document/note.h"
#include "platform/text/date_text.h"

namespace pallimer {

inline QString archiveDateText(const document::NoteTime& archivedAt) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(archivedAt.time_since_epoch());
  return platform::dateTimeText(QDateTime::fromMSecsSinceEpoch(milliseconds.count(), QTimeZone::utc()));
}

}  // namespace pallimer
