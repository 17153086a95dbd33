// The payload of an Apple identity token ("header.payload.signature"), read the way the web
// provider reads it: exactly three segments split at every "." (empty ones count); the middle
// one base64url with "-" as "+", "_" as "/", padded with "=" to a multiple of four, then decoded
// as standard base64 (so "+", "/" and "=" written in the token are accepted too). Neither the
// signature nor any claim is checked here. Also the source of the Apple identity that
// remembered sign-ins are keyed by.
#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>

namespace pallimer {

// The payload's bytes; nothing for a token without three segments or a payload that does not
// decode.
std::optional<QByteArray> appleIdentityTokenPayload(QByteArrayView identityToken);

}  // namespace pallimer
