// The sync state the account pane shows, with the line of text under it.
#pragma once

#include <ostream>

#include <QString>

#include "app/library_backup/library_date.h"

namespace pallimer {

struct AccountSyncPresentation {
  enum class Kind { synced, notStarted, syncing, offline, unavailable, error };

  Kind kind = Kind::notStarted;
  LibraryDate syncedAt{};  // for synced only

  static AccountSyncPresentation synced(LibraryDate at) { return {Kind::synced, at}; }
  static AccountSyncPresentation notStarted() { return {Kind::notStarted}; }
  static AccountSyncPresentation syncing() { return {Kind::syncing}; }
  static AccountSyncPresentation offline() { return {Kind::offline}; }
  static AccountSyncPresentation unavailable() { return {Kind::unavailable}; }
  static AccountSyncPresentation error() { return {Kind::error}; }

  // "Last synced " and the date in the locale's abbreviated date and short time, or the state's
  // fixed sentence.
  QString detail() const;

  friend bool operator==(const AccountSyncPresentation& a, const AccountSyncPresentation& b) {
    return a.kind == b.kind && (a.kind != Kind::synced || a.syncedAt == b.syncedAt);
  }
};

// For test failures.
void PrintTo(const AccountSyncPresentation& presentation, std::ostream* out);

}  // namespace pallimer
