// The one error of account configuration: which rule failed and the Info.json key it names (the
// property-list key also when the value came from its environment override; the companion rule
// alone names "PALLIMER_ENVIRONMENT_ID"). Each case has one fixed English message.
#pragma once

#include <exception>
#include <ostream>
#include <string>

#include <QString>

namespace pallimer {

class AccountConfigurationFailure : public std::exception {
 public:
  enum class Kind {
    missingValue,         // a required Info.json value is absent, no string, blank or holds a control character
    invalidValue,         // an override or a value breaks its own rule
    invalidOrigin,        // an origin breaks the origin rule
    insecureHTTP,         // plain HTTP where it is not allowed
    providerNotAllowed,   // the dummy provider where it may not be used
    providerUnavailable,  // the native Apple provider, which this platform lacks
  };

  // key is empty for the two provider cases.
  AccountConfigurationFailure(Kind kind, QString key = {});

  Kind kind() const noexcept { return kind_; }
  const QString& key() const noexcept { return key_; }
  QString errorDescription() const;
  const char* what() const noexcept override { return what_.c_str(); }

  friend bool operator==(const AccountConfigurationFailure& a, const AccountConfigurationFailure& b) {
    return a.kind_ == b.kind_ && a.key_ == b.key_;
  }

 private:
  Kind kind_;
  QString key_;
  std::string what_;
};

// For test failures.
void PrintTo(const AccountConfigurationFailure& failure, std::ostream* out);

}  // namespace pallimer
