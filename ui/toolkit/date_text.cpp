#include "ui/toolkit/date_text.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace pallimer::toolkit {
namespace {

QString fromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toIcu(const QString& text) {
  return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// Formats with one style of date and time (or none), in the zone; empty on failure.
QString format(icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle, UDate date,
               const icu::Locale& locale, const icu::TimeZone& zone) {
  std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, locale));
  if (!formatter) return {};
  formatter->setTimeZone(zone);
  icu::UnicodeString text;
  formatter->format(date, text);
  return fromIcu(text);
}

// The locale's pattern that joins a date and a time into one text ("{1} 'at' {0}" in English): the
// one of the long style, which reads as a sentence.
QString joiningPattern(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return QStringLiteral("{1} {0}");
  const icu::UnicodeString pattern = generator->getDateTimeFormat(UDAT_LONG, status);
  if (U_FAILURE(status)) return QStringLiteral("{1} {0}");
  return fromIcu(pattern);
}

// Substitutes {0} and {1}; quoted literals lose their quotes ('' stands for one quote).
QString join(const QString& pattern, const QString& date, const QString& time) {
  QString result;
  bool quoted = false;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern[i];
    if (c == QLatin1Char('\'')) {
      if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('\'')) {
        result += c;
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (!quoted && c == QLatin1Char('{') && i + 2 < pattern.size() && pattern[i + 2] == QLatin1Char('}')) {
      result += pattern[i + 1] == QLatin1Char('0') ? time : date;
      i += 2;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

QString dateTimeText(const QDateTime& time, const QLocale& locale, const QTimeZone& zone) {
  const icu::Locale icuLocale(locale.name().toStdString().c_str());
  std::unique_ptr<icu::TimeZone> icuZone(icu::TimeZone::createTimeZone(toIcu(QString::fromUtf8(zone.id()))));
  const auto date = static_cast<UDate>(time.toMSecsSinceEpoch());
  const QString dateText = format(icu::DateFormat::kMedium, icu::DateFormat::kNone, date, icuLocale, *icuZone);
  const QString timeText = format(icu::DateFormat::kNone, icu::DateFormat::kShort, date, icuLocale, *icuZone);
  return join(joiningPattern(icuLocale), dateText, timeText);
}

}  // namespace pallimer::toolkit
