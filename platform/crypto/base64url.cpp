/*
 * Converts between bytes and unpadded base64url text with QByteArray's codec.
 */
#include "platform/crypto/base64url.h"

namespace platform {

QByteArray base64Url(QByteArrayView bytes) {
    return bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> decodeBase64Url(QByteArrayView text) {
    // Four characters carry three bytes; two or three left over carry one or two, but a single one
    // holds 6 bits, less than a byte.
    if (text.size() % 4 == 1 || text.contains('=')) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(
        text.toByteArray(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

} // namespace platform
