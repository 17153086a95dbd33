/*
 * Composes the message at construction from the member description_, which is declared before
 * what_ and so is already set.
 */
#include "platform/keychain/keychain_backing.h"

namespace platform {

KeychainError::KeychainError(std::int32_t status, QString description)
    : status_(status), description_(std::move(description)),
      what_("Keychain: " + description_.toStdString()) {}

} // namespace platform
