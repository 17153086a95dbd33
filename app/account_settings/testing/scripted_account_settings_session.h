// An AccountSettingsSessionAPI for tests of the account settings model and its views. Every call
// is logged; each answers from a script of steps for its operation (success without a change by
// default): a step may publish a snapshot, then fail. The next call of an operation can be held
// until release(). Snapshots are pushed to every updates() stream by publish(), which also gives
// the announcement evidence a new revision, as the session does. Main thread only.
#pragma once

#include <coroutine>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QUuid>

#include "app/account_settings/account_settings_session_api.h"
#include "platform/async/channel.h"

namespace pallimer::testing {

class ScriptedAccountSettingsSession final : public AccountSettingsSessionAPI {
 public:
  enum class Operation { updates, restore, signIn, cancelSignIn, profile, signOut, deleteAccount };

  // What one call does once it is let through: publish a snapshot, then fail (or succeed).
  struct Step {
    static Step publishing(AccountSessionSnapshot snapshot) { return Step{std::move(snapshot), nullptr, false}; }
    static Step failing(std::exception_ptr failure) { return Step{std::nullopt, std::move(failure), false}; }
    static Step publishingThenFailing(AccountSessionSnapshot snapshot, std::exception_ptr failure) {
      return Step{std::move(snapshot), std::move(failure), false};
    }
    // signIn only: the call awaits the model's retry callback before it ends (its failure ends it).
    Step askingBeforeRetry() && {
      asksBeforeRetry = true;
      return std::move(*this);
    }

    std::optional<AccountSessionSnapshot> publish;
    std::exception_ptr failure;  // nothing: success
    bool asksBeforeRetry = false;
  };

  explicit ScriptedAccountSettingsSession(AccountSessionSnapshot initial = AccountSessionSnapshot::signedOut());

  AccountSessionSnapshot snapshot() const override { return current_; }
  AccountSessionUpdates updates() override;
  QCoro::Task<void> restore() override;
  QCoro::Task<void> signIn(AccountSession::BeforeRetry beforeRetry, platform::CancellationToken token) override;
  // Ends a held sign-in with staleOperation, as the session's cancellation does.
  QCoro::Task<void> cancelSignIn() override;
  QCoro::Task<AccountProfile> profile(platform::CancellationToken token) override;
  QCoro::Task<void> signOut() override;
  QCoro::Task<AccountDeletionResult> deleteAccount() override;
  AccountAnnouncementEvidence::Value announcementEvidence() const override;

  // Makes snapshot current, replaces the evidence and sends it to every open stream.
  void publish(AccountSessionSnapshot snapshot);
  // A new evidence revision that keeps the snapshot but drops its summary, as the session's
  // invalidation does.
  void invalidateEvidence() { evidence_.invalidate(); }
  // Ends every open stream.
  void closeUpdates() { streams_.clear(); }
  std::size_t openStreams() const { return streams_.size(); }

  // Appends a step for the next unscripted call of operation.
  void script(Operation operation, Step step) { steps_[operation].push_back(std::move(step)); }
  // Results of successful profile calls, in order; the last one is repeated.
  std::deque<AccountProfile> profiles;
  // Results of successful deletions, in order; completed when none is left.
  std::deque<AccountDeletionResult> deletions;

  // The next call of operation waits, before its step, until release(operation).
  void holdNext(Operation operation) { holdNext_.insert(operation); }
  bool isHolding(Operation operation) const { return held_.count(operation) > 0; }
  void release(Operation operation);

  // Every call in order, and how often each operation was called.
  std::vector<Operation> calls;
  int count(Operation operation) const;

 private:
  struct Hold {
    ScriptedAccountSettingsSession* owner;
    Operation operation;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { owner->held_[operation] = handle; }
    void await_resume() const noexcept {}
  };
  // Logs the call, waits when held, and returns its step.
  QCoro::Task<Step> begin(Operation operation);
  // Publishes the step's snapshot, then throws its failure.
  void finish(const Step& step);

  AccountSessionSnapshot current_;
  AccountAnnouncementEvidence evidence_;
  std::vector<platform::ChannelSender<AccountSessionSnapshot>> streams_;
  std::map<Operation, std::deque<Step>> steps_;
  std::set<Operation> holdNext_;
  std::map<Operation, std::coroutine_handle<>> held_;
  bool signInCancelled_ = false;
};

}  // namespace pallimer::testing
