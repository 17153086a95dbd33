#include "platform/text/date_text.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>

namespace platform {
namespace {

QString fromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toIcu(const QString& text) {
  return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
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

// The formatters of one locale and zone. Making them reads locale data, which costs far more than
// formatting: the status bar shows a date on every keystroke.
struct Formatters {
  std::unique_ptr<icu::DateFormat> date;
  std::unique_ptr<icu::DateFormat> time;
  QString joining;
};

std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle,
                                           const icu::Locale& locale, const icu::TimeZone& zone) {
  std::unique_ptr<icu::DateFormat> made(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, locale));
  if (made) made->setTimeZone(zone);
  return made;
}

const Formatters& formattersFor(const QLocale& locale, const QTimeZone& zone) {
  // Main thread only, like every view and model that shows a date.
  static std::map<std::pair<QString, QByteArray>, Formatters> made;
  const auto key = std::make_pair(locale.name(), zone.id());
  if (const auto found = made.find(key); found != made.end()) return found->second;
  const icu::Locale icuLocale(locale.name().toStdString().c_str());
  std::unique_ptr<icu::TimeZone> icuZone(icu::TimeZone::createTimeZone(toIcu(QString::fromUtf8(zone.id()))));
  Formatters formatters{formatter(icu::DateFormat::kMedium, icu::DateFormat::kNone, icuLocale, *icuZone),
                        formatter(icu::DateFormat::kNone, icu::DateFormat::kShort, icuLocale, *icuZone),
                        joiningPattern(icuLocale)};
  return made.emplace(key, std::move(formatters)).first->second;
}

QString format(const std::unique_ptr<icu::DateFormat>& formatter, UDate date) {
  if (!formatter) return {};
  icu::UnicodeString text;
  formatter->format(date, text);
  return fromIcu(text);
}

}  // namespace

QString dateTimeText(const QDateTime& time, const QLocale& locale, const QTimeZone& zone) {
  const Formatters& formatters = formattersFor(locale, zone);
  const auto date = static_cast<UDate>(time.toMSecsSinceEpoch());
  return join(formatters.joining, format(formatters.date, date), format(formatters.time, date));
}

}  // namespace platform
