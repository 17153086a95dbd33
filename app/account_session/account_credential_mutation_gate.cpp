/*
 * Takes a free gate without suspending the caller; otherwise the caller queues until release()
 * passes ownership on through the event loop.
 */
#include "app/account_session/account_credential_mutation_gate.h"

#include <cassert>

#include "platform/async/event_loop.h"

namespace pallimer {

bool AccountCredentialMutationGate::Acquisition::await_ready() const noexcept {
  if (gate->held_) return false;
  gate->held_ = true;
  return true;
}

void AccountCredentialMutationGate::release() {
  assert(held_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  // held_ stays true, so an acquire() before the posted resumption queues.
  const std::coroutine_handle<> next = waiters_.front();
  waiters_.pop_front();
  platform::EventLoop::current().post([next] { next.resume(); });
}

}  // namespace pallimer
