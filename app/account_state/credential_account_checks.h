// The account checks that every credential operation taking an account makes first.
#pragma once

#include <QString>

#include "app/account_state/account_credential_error.h"
#include "app/account_state/account_text_rules.h"
#include "app/library_backup/account_key.h"

namespace pallimer {

inline void requireValidAccount(const AccountKey& account) {
  if (!account.isValid()) throw AccountCredentialError(AccountCredentialError::Kind::invalidAccount);
}

// An Apple user id worth recording: not empty, no control or format character.
inline bool isUsableAppleUserID(const QString& appleUserID) {
  return !appleUserID.isEmpty() && !account_text::hasControlCharacter(appleUserID.toStdString());
}

}  // namespace pallimer
