/*
 * Plays the sync engine for tests: each operation records its arguments as a Call and then waits
 * in answer() for its scripted outcome. The wait is one turn of the event loop, or lasts until
 * release() if the test asked for a hold. Afterwards a queued failure is thrown; otherwise the
 * effect registered for the operation runs. Operations with a result read it last, so an effect
 * can still set head or reconciliation for the very call it runs in.
 */
#include "app/account_sync/testing/scripted_account_syncing.h"

#include <utility>

#include "platform/async/event_loop.h"
#include "platform/async/next_turn.h"

namespace pallimer::testing {
namespace {

// An awaiter that always suspends and leaves the coroutine's handle in the slot. Nothing schedules
// a resumption, so the call stays put until someone resumes that handle.
struct Hold {
  std::coroutine_handle<>* slot;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const { *slot = handle; }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<void> ScriptedAccountSyncing::answer(Call call) {
  const std::string operation = call.operation;
  // Copied rather than moved, because the effect at the end still receives this call.
  calls.push_back(call);
  if (holdNext_ == operation) {
    // Cleared before suspending, so further calls of the same operation pass through while this
    // one is held. There is one slot for a handle, so release a held call before another hold
    // takes effect.
    holdNext_.reset();
    const Hold hold{&held_};
    co_await hold;
  } else {
    co_await platform::NextTurn{};
  }
  // Looked up after the wait, so a failure queued while the call is held still fails it. A failed
  // call skips its effect.
  auto& queued = failures_[operation];
  if (!queued.empty()) {
    const std::exception_ptr failure = queued.front();
    queued.erase(queued.begin());
    std::rethrow_exception(failure);
  }
  const auto effect = effects.find(operation);
  if (effect != effects.end()) effect->second(call);
}

void ScriptedAccountSyncing::failNext(const std::string& operation, std::exception_ptr failure) {
  failures_[operation].push_back(std::move(failure));
}

void ScriptedAccountSyncing::release() {
  if (!held_) return;
  // Emptying the slot first makes isHolding() false at once and a second release() harmless. The
  // resumption is posted so that the coroutine runs from the event loop and not inside the test's
  // call to release().
  platform::EventLoop::current().post([handle = std::exchange(held_, nullptr)] { handle.resume(); });
}

int ScriptedAccountSyncing::count(const std::string& operation) const {
  int count = 0;
  for (const Call& call : calls) count += call.operation == operation ? 1 : 0;
  return count;
}

std::vector<std::string> ScriptedAccountSyncing::operations() const {
  std::vector<std::string> operations;
  for (const Call& call : calls) operations.push_back(call.operation);
  return operations;
}

QCoro::Task<void> ScriptedAccountSyncing::install(APISession session, AccountKey account, AccountRoute route,
                                                  std::optional<BootstrapReservation> reservation,
                                                  platform::CancellationToken) {
  // The account recorded is the argument, not route.account, so a test can compare the two.
  Call call{"install", account, route, session.accessToken.reveal(),
            reservation ? std::optional(reservation->id) : std::nullopt, {}, {}};
  co_await answer(std::move(call));
}

QCoro::Task<void> ScriptedAccountSyncing::bind(QUrl databaseURL, AccountRoute route, platform::CancellationToken) {
  Call call{"bind", route.account, route, {}, std::nullopt, {}, databaseURL};
  co_await answer(std::move(call));
}

QCoro::Task<void> ScriptedAccountSyncing::drainAndInvalidate(AccountKey account) {
  Call call{"drainAndInvalidate", account, std::nullopt, {}, std::nullopt, {}, {}};
  co_await answer(std::move(call));
}

QCoro::Task<void> ScriptedAccountSyncing::clone(QUrl destinationURL, AccountRoute route, platform::CancellationToken) {
  Call call{"clone", route.account, route, {}, std::nullopt, {}, destinationURL};
  co_await answer(std::move(call));
}

QCoro::Task<void> ScriptedAccountSyncing::pull(AccountRoute route, platform::CancellationToken) {
  Call call{"pull", route.account, route, {}, std::nullopt, {}, {}};
  co_await answer(std::move(call));
}

QCoro::Task<void> ScriptedAccountSyncing::push(AccountRoute route, std::string intendedCommit,
                                               platform::CancellationToken) {
  Call call{"push", route.account, route, {}, std::nullopt, intendedCommit, {}};
  co_await answer(std::move(call));
}

QCoro::Task<std::optional<std::string>> ScriptedAccountSyncing::remoteHead(AccountRoute route,
                                                                           platform::CancellationToken) {
  Call call{"remoteHead", route.account, route, {}, std::nullopt, {}, {}};
  co_await answer(std::move(call));
  co_return head;
}

QCoro::Task<PushReconciliation> ScriptedAccountSyncing::reconcilePush(AccountRoute route, std::string intendedCommit,
                                                                      platform::CancellationToken) {
  Call call{"reconcilePush", route.account, route, {}, std::nullopt, intendedCommit, {}};
  co_await answer(std::move(call));
  co_return reconciliation;
}

}  // namespace pallimer::testing
