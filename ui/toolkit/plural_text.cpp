/*
 * Every count but exactly 1 takes the plural, 0 and negative counts included.
 */
#include "ui/toolkit/plural_text.h"

namespace pallimer::toolkit {

QString countedNoun(std::int64_t count, const QString& singular) {
  return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : singular + QLatin1Char('s'));
}

}  // namespace pallimer::toolkit
