#include "platform/text/date_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DateText, IsTheAbbreviatedDateAtTheShortTime) {
  const QDateTime time(QDate(2025, 1, 5), QTime(15, 4, 59), QTimeZone::utc());
  QString text = dateTimeText(time, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
  // Newer locale data puts a narrow no-break space before the day period.
  text.replace(QChar(0x202F), QLatin1Char(' '));
  EXPECT_EQ(text, "Jan 5, 2025 at 3:04 PM");

  const QDateTime morning(QDate(2024, 12, 31), QTime(23, 30), QTimeZone::utc());
  QString shifted = dateTimeText(morning, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone("Europe/Berlin"));
  shifted.replace(QChar(0x202F), QLatin1Char(' '));
  EXPECT_EQ(shifted, "Jan 1, 2025 at 12:30 AM");
}

}  // namespace
}  // namespace platform
