#pragma once
#include <QByteArray>

namespace platform {

// count bytes from the cryptographically secure generator; CryptoError::randomnessFailure when it fails.
QByteArray randomBytes(int count);

} // namespace platform
