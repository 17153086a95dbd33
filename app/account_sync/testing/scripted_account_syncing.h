// An AccountSyncing that records every call and answers as the test scripts it: a failure for the
// next call of an operation, a remote head, a reconciliation, and a hold that keeps the next call
// of an operation suspended (after recording it) until the test releases it.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/account_sync/account_syncing.h"

namespace pallimer::testing {

class ScriptedAccountSyncing final : public AccountSyncing {
 public:
  struct Call {
    std::string operation;  // "install", "bind", "drainAndInvalidate", "clone", "pull", "push", ...
    std::optional<AccountKey> account;
    std::optional<AccountRoute> route;
    QByteArray token;                            // install: the session's access token
    std::optional<std::string> reservationID;    // install: the reservation's id
    std::string commit;                          // push, reconcilePush
    QUrl database;                               // bind, clone
  };

  QCoro::Task<void> install(APISession session, AccountKey account, AccountRoute route,
                            std::optional<BootstrapReservation> reservation,
                            platform::CancellationToken token = {}) override;
  QCoro::Task<void> bind(QUrl databaseURL, AccountRoute route, platform::CancellationToken token = {}) override;
  QCoro::Task<void> drainAndInvalidate(AccountKey account) override;
  QCoro::Task<void> clone(QUrl destinationURL, AccountRoute route, platform::CancellationToken token = {}) override;
  QCoro::Task<void> pull(AccountRoute route, platform::CancellationToken token = {}) override;
  QCoro::Task<void> push(AccountRoute route, std::string intendedCommit,
                         platform::CancellationToken token = {}) override;
  QCoro::Task<std::optional<std::string>> remoteHead(AccountRoute route,
                                                     platform::CancellationToken token = {}) override;
  QCoro::Task<PushReconciliation> reconcilePush(AccountRoute route, std::string intendedCommit,
                                                platform::CancellationToken token = {}) override;

  // The next call of operation fails with this error (after it is recorded); failures queue.
  void failNext(const std::string& operation, std::exception_ptr failure);
  // The next call of operation waits, after it is recorded, until release().
  void holdNext(const std::string& operation) { holdNext_ = operation; }
  bool isHolding() const { return bool(held_); }
  // Resumes the held call on a later turn.
  void release();

  int count(const std::string& operation) const;
  std::vector<std::string> operations() const;

  std::vector<Call> calls;
  // What a call of an operation does besides being recorded (a clone filling its destination, say),
  // run when the call is answered and not failed.
  std::map<std::string, std::function<void(const Call&)>> effects;
  std::optional<std::string> head;
  PushReconciliation reconciliation = PushReconciliation::published;

 private:
  // Records the call, then holds or fails it as scripted.
  QCoro::Task<void> answer(Call call);

  std::map<std::string, std::vector<std::exception_ptr>> failures_;
  std::optional<std::string> holdNext_;
  std::coroutine_handle<> held_;
};

}  // namespace pallimer::testing
