// An AccountSyncProvisioning that records every call and answers as the test scripts it: queued
// statuses (the last one repeats), the reservation granted, the completion's status, and a failure
// for the next call of an operation.
#pragma once

#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/account_sync/account_sync_provisioning.h"

namespace pallimer::testing {

class ScriptedAccountSyncProvisioning final : public AccountSyncProvisioning {
 public:
  struct Call {
    std::string operation;  // "status", "reserveBootstrap", "completeBootstrap"
    AccountKey account;
    std::optional<BootstrapSource> source;     // reserveBootstrap
    std::string intendedCommit;                // reserveBootstrap, completeBootstrap
    std::optional<std::string> reservationID;  // completeBootstrap
  };

  QCoro::Task<RemoteStatus> status(APISession session, AccountKey account,
                                   platform::CancellationToken token = {}) override;
  QCoro::Task<BootstrapReservation> reserveBootstrap(APISession session, AccountKey account, BootstrapSource source,
                                                     std::string intendedCommit,
                                                     platform::CancellationToken token = {}) override;
  QCoro::Task<RemoteStatus> completeBootstrap(APISession session, AccountKey account,
                                              BootstrapReservation reservation, std::string intendedCommit,
                                              platform::CancellationToken token = {}) override;

  // The next call of operation fails with this error (after it is recorded); failures queue.
  void failNext(const std::string& operation, std::exception_ptr failure);
  std::vector<std::string> operations() const;

  std::vector<Call> calls;
  // Answers of status, front first; the last one keeps answering.
  std::deque<RemoteStatus> statuses{RemoteStatus{}};
  BootstrapReservation reservation;
  RemoteStatus completion;

 private:
  // Records the call on a later turn, then fails it if scripted.
  QCoro::Task<void> answer(Call call);

  std::map<std::string, std::vector<std::exception_ptr>> failures_;
};

}  // namespace pallimer::testing
