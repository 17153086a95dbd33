#pragma once
// base64url (RFC 4648 section 5): the URL- and file-safe alphabet, no "=" padding.
#include <optional>

#include <QByteArray>
#include <QByteArrayView>

namespace platform {

QByteArray base64Url(QByteArrayView bytes);

// The bytes of an unpadded base64url text, or nothing for any character outside the alphabet,
// padding included, or a length no encoding produces.
std::optional<QByteArray> decodeBase64Url(QByteArrayView text);

} // namespace platform
