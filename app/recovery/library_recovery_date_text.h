// When a recovery copy was saved, as the confirmations show it: the locale's medium date and short
// time, through ICU.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace pallimer {

QString libraryRecoveryDateText(const QDateTime& time, const QLocale& locale = QLocale(),
                                const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace pallimer
