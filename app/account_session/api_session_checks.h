// The checks a session that the enrollment service returned for a known identity must pass before
// anything uses it: a token, the expected user and device, and a lifetime of 1 to 3600 seconds.
#pragma once

#include <QString>

#include "app/account_client/enrollment_wire_types.h"

namespace pallimer {

inline constexpr std::int64_t kLongestSessionSeconds = 3600;

bool hasSessionLifetime(const APISession& session);
bool fitsDeviceSession(const APISession& session, const QString& userID, const QString& deviceID);

}  // namespace pallimer
