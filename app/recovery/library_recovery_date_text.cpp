/*
 * Formats a moment as the locale's medium date and short time with ICU, falling back to Qt's short
 * format when ICU yields no formatter.
 */
#include "app/recovery/library_recovery_date_text.h"

#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace pallimer {

QString libraryRecoveryDateText(const QDateTime& time, const QLocale& locale, const QTimeZone& zone) {
  const icu::Locale icuLocale(locale.name().toStdString().c_str());
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icuLocale));
  if (!format) return QLocale(locale).toString(time.toTimeZone(zone), QLocale::ShortFormat);
  const QByteArray zoneID = zone.id();
  // The formatter takes ownership of the zone. The milliseconds below count from the UTC epoch, so
  // this zone alone decides which day and hour are shown.
  format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID.toStdString())));
  icu::UnicodeString text;
  format->format(static_cast<UDate>(time.toMSecsSinceEpoch()), text);
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace pallimer
