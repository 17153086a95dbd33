/*
 * Writes a list of URLs as a headed, line-based message and parses it back strictly: one bad line
 * rejects the whole message, so a caller never gets part of a list.
 */
#include "ui/app/instance_message.h"

#include <QStringDecoder>

namespace pallimer {
namespace {

constexpr QByteArrayView kHeader = "pallimer-open 1\n";

bool hasControlCharacter(const QString& line) {
  return std::any_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

}  // namespace

QByteArray encodeInstanceMessage(const QList<QUrl>& urls) {
  QByteArray message = kHeader.toByteArray();
  for (const QUrl& url : urls) message += url.toEncoded() + '\n';
  return message;
}

std::optional<QList<QUrl>> decodeInstanceMessage(const QByteArray& message) {
  if (message.size() > kMaximumInstanceMessageBytes || !message.startsWith(kHeader)) return std::nullopt;
  // Stateless makes a character cut off at the end an error instead of being held for more input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString body = decoder(QByteArrayView(message).sliced(kHeader.size()));
  if (decoder.hasError()) return std::nullopt;
  // The line count below would miss this case: "x:a\n\nx:b" has two line feeds and two URLs.
  if (!body.isEmpty() && !body.endsWith(u'\n')) return std::nullopt;
  QList<QUrl> urls;
  for (const QString& line : body.split(u'\n', Qt::SkipEmptyParts)) {
    if (hasControlCharacter(line)) return std::nullopt;
    QUrl url(line, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    urls.push_back(std::move(url));
  }
  // An empty line inside the body is garbled too: only the last line feed ends nothing.
  if (body.count(u'\n') != urls.size()) return std::nullopt;
  return urls;
}

}  // namespace pallimer
