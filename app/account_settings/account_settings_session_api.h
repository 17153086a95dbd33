// What the account settings reach of the account session, as interfaces the tests can script:
// AccountSettingsSessionAPI for the account pane's model, MCPSettingsSessionAPI (no requests yet)
// for the MCP model. AccountSessionSettingsAdapter is the one implementation over AccountSession.
// Main thread, like the session.
#pragma once

#include <memory>

#include <QCoro/QCoroTask>

#include "app/account_client/account_profile.h"
#include "app/account_session/account_announcement_evidence.h"
#include "app/account_session/account_session.h"
#include "app/account_session/account_session_snapshot.h"
#include "platform/async/cancellation.h"

namespace pallimer {

// The account session as the MCP model sees it. Token requests would go here; nothing makes them.
class MCPSettingsSessionAPI {
 public:
  virtual ~MCPSettingsSessionAPI() = default;
};

class AccountSettingsSessionAPI : public MCPSettingsSessionAPI {
 public:
  virtual AccountSessionSnapshot snapshot() const = 0;
  // The snapshot current at the call first, then every publication.
  virtual AccountSessionUpdates updates() = 0;
  virtual QCoro::Task<void> restore() = 0;
  virtual QCoro::Task<void> signIn(AccountSession::BeforeRetry beforeRetry, platform::CancellationToken token) = 0;
  virtual QCoro::Task<void> cancelSignIn() = 0;
  virtual QCoro::Task<AccountProfile> profile(platform::CancellationToken token) = 0;
  virtual QCoro::Task<void> signOut() = 0;
  virtual QCoro::Task<AccountDeletionResult> deleteAccount() = 0;
  // The announcement evidence's current value, read under its own lock without waiting.
  virtual AccountAnnouncementEvidence::Value announcementEvidence() const = 0;
};

class AccountSessionSettingsAdapter final : public AccountSettingsSessionAPI {
 public:
  explicit AccountSessionSettingsAdapter(std::shared_ptr<AccountSession> session) : session_(std::move(session)) {}

  AccountSessionSnapshot snapshot() const override { return session_->snapshot(); }
  AccountSessionUpdates updates() override { return session_->updates(); }
  QCoro::Task<void> restore() override { return session_->restore(); }
  QCoro::Task<void> signIn(AccountSession::BeforeRetry beforeRetry, platform::CancellationToken token) override {
    return session_->signIn(std::move(beforeRetry), std::move(token));
  }
  QCoro::Task<void> cancelSignIn() override { return session_->cancelSignIn(); }
  QCoro::Task<AccountProfile> profile(platform::CancellationToken token) override {
    return session_->profile(std::move(token));
  }
  QCoro::Task<void> signOut() override { return session_->signOut(); }
  QCoro::Task<AccountDeletionResult> deleteAccount() override { return session_->deleteAccount(); }
  AccountAnnouncementEvidence::Value announcementEvidence() const override {
    return session_->announcementEvidence().value();
  }

  const std::shared_ptr<AccountSession>& session() const { return session_; }

 private:
  std::shared_ptr<AccountSession> session_;
};

}  // namespace pallimer
