/*
 * Turns a sync state into the sentence shown for it: the synced state builds its text from its own
 * date, the other states return fixed literals, and the test printer writes that same sentence.
 */
#include "app/account_settings/account_sync_presentation.h"

#include <chrono>

#include <QDateTime>

#include "platform/text/date_text.h"

namespace pallimer {

QString AccountSyncPresentation::detail() const {
  switch (kind) {
    case Kind::synced: {
      // QDateTime takes whole milliseconds, so any finer part of the date is cut off, not rounded:
      // 1.9996 seconds after the epoch becomes 1999.
      const auto milliseconds =
          std::chrono::duration_cast<std::chrono::milliseconds>(syncedAt.time_since_epoch()).count();
      return QStringLiteral("Last synced ") +
             platform::dateTimeText(QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()));
    }
    case Kind::notStarted:
      return QStringLiteral("Sync has not started.");
    case Kind::syncing:
      return QStringLiteral("Updating your notes.");
    case Kind::offline:
      return QStringLiteral("Your notes are saved on this device. Sync will retry automatically.");
    case Kind::unavailable:
      return QStringLiteral("Sync is temporarily unavailable. Your notes stay on this device.");
    case Kind::error:
      return QStringLiteral("Could not sync. Your notes stay on this device. Try again.");
  }
  // Reached only with a value outside the enum. The switch has no default, so a compiler that
  // checks switches can point out a kind added without a text.
  return {};
}

void PrintTo(const AccountSyncPresentation& presentation, std::ostream* out) {
  *out << presentation.detail().toStdString();
}

}  // namespace pallimer
