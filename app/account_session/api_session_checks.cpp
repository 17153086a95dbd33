/*
 * Judges a returned session by its fields alone, without a clock: lifetimes of 1 and 3600 pass, 0
 * and 3601 fail.
 */
#include "app/account_session/api_session_checks.h"

namespace pallimer {

bool hasSessionLifetime(const APISession& session) {
  return session.expiresIn >= 1 && session.expiresIn <= kLongestSessionSeconds;
}

bool fitsDeviceSession(const APISession& session, const QString& userID, const QString& deviceID) {
  return !session.accessToken.isEmpty() && session.userID == userID && session.deviceID == deviceID &&
         hasSessionLifetime(session);
}

}  // namespace pallimer
