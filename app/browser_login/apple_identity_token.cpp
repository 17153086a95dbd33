/*
 * Cuts the middle segment out of a dot-separated token and decodes it, giving nothing as soon as
 * the shape or the encoding is wrong.
 */
#include "app/browser_login/apple_identity_token.h"

#include <QList>

namespace pallimer {

std::optional<QByteArray> appleIdentityTokenPayload(QByteArrayView identityToken) {
  const QList<QByteArray> parts = identityToken.toByteArray().split('.');
  if (parts.size() != 3) return std::nullopt;
  QByteArray payload = parts[1];  // split keeps empty segments
  payload.replace('-', '+').replace('_', '/');
  while (payload.size() % 4 != 0) payload.append('=');
  // Without the abort flag Qt would skip characters outside the alphabet and return altered bytes
  // instead of an error.
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded;
}

}  // namespace pallimer
