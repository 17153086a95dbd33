/*
 * Keeps a revision and a snapshot as one pair under a mutex, and each write draws a new random
 * revision, so an equal snapshot published again still counts as a change.
 */
#include "app/account_session/account_announcement_evidence.h"

namespace pallimer {

AccountAnnouncementEvidence::AccountAnnouncementEvidence()
    : value_{QUuid::createUuid(), AccountSessionSnapshot::signedOut()} {}

AccountAnnouncementEvidence::Value AccountAnnouncementEvidence::value() const {
  // The result is copied before the lock is released, so revision and snapshot belong together.
  std::lock_guard lock(mutex_);
  return value_;
}

void AccountAnnouncementEvidence::replace(AccountSessionSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  value_ = Value{QUuid::createUuid(), std::move(snapshot)};
}

void AccountAnnouncementEvidence::invalidate() {
  std::lock_guard lock(mutex_);
  value_.revision = QUuid::createUuid();
  value_.snapshot.profileSummary.reset();
}

}  // namespace pallimer
