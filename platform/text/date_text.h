// A date as the application shows it: the locale's abbreviated date and short time, joined the locale's way
// ("Jan 5, 2025 at 3:04 PM" in en_US), through ICU.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace platform {

QString dateTimeText(const QDateTime& time, const QLocale& locale = QLocale(),
                     const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace platform
