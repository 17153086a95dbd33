// Text as a user pastes it into a note: numbered lines of prose of one length, each ending in a
// line feed.
#pragma once

#include <QString>

namespace benchnotes {

inline QString pastedText(int lines, int lineBytes) {
  QString text;
  text.reserve(lines * lineBytes);
  for (int line = 0; line < lines; ++line) {
    QString words = QStringLiteral("Line %1 of a long pasted text, kept as it came in").arg(line);
    while (words.size() < lineBytes - 1) words += QStringLiteral(" more");
    text += words.left(lineBytes - 1) + QLatin1Char('\n');
  }
  return text;
}

}  // namespace benchnotes
