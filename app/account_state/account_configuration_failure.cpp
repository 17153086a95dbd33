/*
 * Builds the message once, in the constructor, so that what() can return a pointer into the object
 * without allocating.
 */
#include "app/account_state/account_configuration_failure.h"

namespace pallimer {

// errorDescription runs while what_ is being initialised and reads kind_ and key_, so what_ must
// stay declared after both; moved up, it would be built from members that do not exist yet.
AccountConfigurationFailure::AccountConfigurationFailure(Kind kind, QString key)
    : kind_(kind), key_(std::move(key)), what_(errorDescription().toStdString()) {}

QString AccountConfigurationFailure::errorDescription() const {
  switch (kind_) {
    case Kind::missingValue:
      return "Account configuration is missing " + key_ + ".";
    case Kind::invalidValue:
      return "Account configuration has an invalid " + key_ + ".";
    case Kind::invalidOrigin:
      return "The configured " + key_ + " must be an absolute HTTP(S) origin without a path or credentials.";
    case Kind::insecureHTTP:
      return "The configured " + key_ + " uses HTTP without an explicit isolated-development opt-in.";
    case Kind::providerNotAllowed:
      return "This build cannot use the configured credential provider.";
    case Kind::providerUnavailable:
      return "The configured credential provider is unavailable on this platform.";
  }
  return {};
}

void PrintTo(const AccountConfigurationFailure& failure, std::ostream* out) { *out << failure.what(); }

}  // namespace pallimer
