// The latest published snapshot under a revision that changes with every publication, readable
// from any thread without waiting for the session: the announcement audience check remembers the
// revision it saw and can tell whether anything changed since.
#pragma once

#include <mutex>

#include <QUuid>

#include "app/account_session/account_session_snapshot.h"

namespace pallimer {

class AccountAnnouncementEvidence {
 public:
  struct Value {
    QUuid revision;
    AccountSessionSnapshot snapshot;
  };

  // A fresh revision and the signed-out snapshot.
  AccountAnnouncementEvidence();

  Value value() const;
  // A fresh revision with this snapshot.
  void replace(AccountSessionSnapshot snapshot);
  // A fresh revision; the snapshot keeps its status, account and expiry and loses its summary.
  void invalidate();

 private:
  mutable std::mutex mutex_;
  Value value_;
};

}  // namespace pallimer
