// What a later start of the application sends the running one: a header line and one URL per
// line, each line ended by a line feed, in UTF-8, at most kMaximumInstanceMessageBytes long. With
// no URL it asks for the notes window. Anything else is garbled and dropped whole.
#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <optional>

namespace pallimer {

inline constexpr qsizetype kMaximumInstanceMessageBytes = 16 * 1024;

QByteArray encodeInstanceMessage(const QList<QUrl>& urls);
// None for a message that is too long, not UTF-8, without the header or with a line that is not a
// URL.
std::optional<QList<QUrl>> decodeInstanceMessage(const QByteArray& message);

}  // namespace pallimer
