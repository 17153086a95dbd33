/*
 * Plays the account session from a script. Each awaited operation goes through begin(), which
 * records the call, holds it if asked to, and takes the next step from that operation's queue;
 * finish() then publishes the step's snapshot and throws its failure. publish() keeps the current
 * snapshot, the evidence and the open streams in agreement.
 */
#include "app/account_settings/testing/scripted_account_settings_session.h"

#include <algorithm>

#include "app/account_session/account_session_failure.h"
#include "platform/async/cancellation.h"

namespace pallimer::testing {

ScriptedAccountSettingsSession::ScriptedAccountSettingsSession(AccountSessionSnapshot initial)
    : current_(std::move(initial)) {
  evidence_.replace(current_);
}

AccountSessionUpdates ScriptedAccountSettingsSession::updates() {
  calls.push_back(Operation::updates);
  auto [sender, receiver] = platform::makeChannel<AccountSessionSnapshot>({});
  // Queued before the receiver is handed out, so the first value read is the snapshot current at
  // the call.
  sender.send(current_);
  streams_.push_back(std::move(sender));
  return std::move(receiver);
}

void ScriptedAccountSettingsSession::publish(AccountSessionSnapshot snapshot) {
  current_ = std::move(snapshot);
  evidence_.replace(current_);
  // A stream whose send reports false is dropped and gets no further snapshots.
  std::erase_if(streams_, [&](platform::ChannelSender<AccountSessionSnapshot>& stream) { return !stream.send(current_); });
}

AccountAnnouncementEvidence::Value ScriptedAccountSettingsSession::announcementEvidence() const {
  return evidence_.value();
}

// Resumes the held call inside this function. The entry is erased first, because the resumed code
// may hold the same operation again. With nothing held it does nothing.
void ScriptedAccountSettingsSession::release(Operation operation) {
  const auto found = held_.find(operation);
  if (found == held_.end()) return;
  const auto handle = found->second;
  held_.erase(found);
  handle.resume();
}

int ScriptedAccountSettingsSession::count(Operation operation) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), operation));
}

QCoro::Task<ScriptedAccountSettingsSession::Step> ScriptedAccountSettingsSession::begin(Operation operation) {
  calls.push_back(operation);
  // The request to hold is used up by the call it stops; the following call runs through unless it
  // is asked for again.
  if (holdNext_.erase(operation) > 0) {
    Hold hold{this, operation};
    co_await hold;
  }
  // Read after the hold, so a test can still add the step while the call waits. With no step left,
  // the operation succeeds without publishing anything.
  auto& queue = steps_[operation];
  if (queue.empty()) co_return Step{std::nullopt, nullptr, false};
  Step step = std::move(queue.front());
  queue.pop_front();
  co_return step;
}

void ScriptedAccountSettingsSession::finish(const Step& step) {
  // Publishes before throwing, so one step can both change the snapshot and fail.
  if (step.publish) publish(*step.publish);
  if (step.failure) std::rethrow_exception(step.failure);
}

QCoro::Task<void> ScriptedAccountSettingsSession::restore() {
  const Step step = co_await begin(Operation::restore);
  finish(step);
}

QCoro::Task<void> ScriptedAccountSettingsSession::signIn(AccountSession::BeforeRetry beforeRetry,
                                                         platform::CancellationToken token) {
  signInCancelled_ = false;
  const Step step = co_await begin(Operation::signIn);
  // A cancelled sign-in has already used up its step, but neither the step's snapshot nor its
  // failure takes effect.
  if (signInCancelled_) throw AccountSessionFailure(AccountSessionFailure::Kind::staleOperation);
  if (step.asksBeforeRetry) co_await beforeRetry();
  // Checked after the retry question, so a cancellation while it is open ends the sign-in before
  // anything is published.
  token.throwIfCancelled();
  finish(step);
}

QCoro::Task<void> ScriptedAccountSettingsSession::cancelSignIn() {
  const Step step = co_await begin(Operation::cancelSignIn);
  // Must be set before the release, which resumes the held sign-in at once and lets it read the
  // flag. The cancellation's own step is finished only after that.
  signInCancelled_ = true;
  release(Operation::signIn);
  finish(step);
}

QCoro::Task<AccountProfile> ScriptedAccountSettingsSession::profile(platform::CancellationToken token) {
  const Step step = co_await begin(Operation::profile);
  token.throwIfCancelled();
  finish(step);
  AccountProfile result = profiles.empty() ? AccountProfile{} : profiles.front();
  // The last profile stays and is repeated: with A and B scripted, three calls return A, B and B.
  if (profiles.size() > 1) profiles.pop_front();
  co_return result;
}

QCoro::Task<void> ScriptedAccountSettingsSession::signOut() {
  const Step step = co_await begin(Operation::signOut);
  finish(step);
}

QCoro::Task<AccountDeletionResult> ScriptedAccountSettingsSession::deleteAccount() {
  const Step step = co_await begin(Operation::deleteAccount);
  finish(step);
  // Unlike profiles, each result is used once; after the last one, deletions count as completed.
  const AccountDeletionResult result = deletions.empty() ? AccountDeletionResult::completed : deletions.front();
  if (!deletions.empty()) deletions.pop_front();
  co_return result;
}

}  // namespace pallimer::testing
