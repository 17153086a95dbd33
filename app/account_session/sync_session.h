// AccountSession::withSyncSession: the one gate of every sync call (provisioning requests and
// operations on the account's remote). It refuses any account but the signed-in one, hands the
// operation a session from ensureFresh(), drops a result that arrives after the session changed
// (staleOperation), and answers a failure that unauthorized accepts with one renewal
// through the generation's shared flight and one more run. A second unauthorized run, a refused
// renewal or a missing device identity ends the session. The operation runs at most twice and at
// most one renewal is made per call; other session work interleaves at every co_await, which the
// generation checks after each wait catch. Include this header to call it.
#pragma once

#include <exception>
#include <type_traits>

#include "app/account_session/account_session.h"

namespace pallimer {

template <typename T>
QCoro::Task<T> AccountSession::withSyncSession(AccountKey account, SyncOperation<T> operation,
                                               SyncUnauthorized unauthorized, platform::CancellationToken token) {
  assertOnHomeThread();
  const auto self = shared_from_this();
  token.throwIfCancelled();
  if (!active_ || !(active_->account == account)) throw AccountSessionFailure(AccountSessionFailure::Kind::signedOut);
  const ActiveSession active = *active_;
  const std::uint64_t generation = generation_;
  APISession session = co_await ensureFresh(token);
  checkGeneration(generation, token);

  std::exception_ptr failure;
  for (int run = 0; run < 2; ++run) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await operation(session);
        checkGeneration(generation, token);
        co_return;
      } else {
        T value = co_await operation(session);
        checkGeneration(generation, token);
        co_return value;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!unauthorized(failure)) std::rethrow_exception(failure);
    if (run == 1) break;
    failure = nullptr;  // the renewal's outcome replaces it
    session = co_await renewAfterUnauthorized(active, account, generation, token);
  }
  co_await rejectAccount(active.account, generation);
  std::rethrow_exception(failure);
}

}  // namespace pallimer
