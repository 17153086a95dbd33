// AccountSettingsModel: the main-thread model behind the account pane. It restores, signs in,
// signs out and deletes the account through the account session, takes in the session's
// snapshots and keeps the profile digest on the signed-in account, turns the sync controller's
// state into one presentation, and ends every failed operation with at most one notice (none for
// a cancellation). It keeps the analytics front's account state and its two error slots in step,
// and gathers the audience facts of announcements.
//
// Every change of state, and every change of the sync controller, is announced by changed().
// Work is superseded rather than cancelled: a profile request counts only while its generation is
// current. Tasks hold the model by QPointer and never keep it alive.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "app/account_settings/account_settings_notice.h"
#include "app/account_settings/account_settings_session_api.h"
#include "app/account_settings/account_sync_presentation.h"
#include "app/account_settings/mcp_settings_model.h"
#include "app/account_database/account_sync_services.h"
#include "app/analytics/analytics.h"
#include "app/announcements/announcement_audience_context.h"
#include "app/recovery/library_recovery_account.h"
#include "app/sync_scheduling/account_sync_controller.h"
#include "platform/async/cancellation.h"

namespace pallimer {

class SignInRetryQuestion;

// Where the first restore of the stored session stands.
enum class InitialCheck { checking, failed, resolved };

// What an AccountSettingsModel starts from; the defaults make the model without account services.
struct AccountSettingsModelSetup {
  std::shared_ptr<AccountSettingsSessionAPI> session;
  AccountSessionSnapshot initialSnapshot = AccountSessionSnapshot::signedOut();
  std::optional<AccountProfileSummary> initialProfileSummary;
  std::optional<AccountSettingsNotice> initialNotice;
  bool isConfigurationAvailable = false;
  bool awaitsInitialRestore = false;
  std::shared_ptr<AccountSyncController> syncController;
  std::optional<QUrl> mcpEndpoint;
  std::optional<AccountSyncPresentation> initialSyncPresentation;
  // The shared front when absent; otherwise it must outlive the model.
  Analytics* analytics = nullptr;
};

class AccountSettingsModel final : public QObject {
  Q_OBJECT
 public:
  using Setup = AccountSettingsModelSetup;

  explicit AccountSettingsModel(Setup setup = {}, QObject* parent = nullptr);
  // Stops the snapshot subscription and the pending profile load.
  ~AccountSettingsModel() override;

  // Published state.
  const AccountSessionSnapshot& sessionSnapshot() const { return sessionSnapshot_; }
  const std::optional<AccountProfileSummary>& profileSummary() const { return profileSummary_; }
  const std::optional<AccountSettingsNotice>& notice() const { return notice_; }
  bool isConfigurationAvailable() const { return isConfigurationAvailable_; }
  bool isDeleteConfirmationPresented() const { return isDeleteConfirmationPresented_; }
  // The pane's dismissal of the confirmation.
  void setDeleteConfirmationPresented(bool presented);
  bool isDeleting() const { return isDeleting_; }
  bool isConfirmingSignInRetry() const { return isConfirmingSignInRetry_; }
  InitialCheck initialCheck() const { return initialCheck_; }
  bool isRefreshingProfile() const { return isRefreshingProfile_; }

  // Derived state.
  bool isWorking() const;
  bool isCheckingAccount() const;
  AccountSyncPresentation syncPresentation() const;
  QString syncDetail() const;
  bool canSyncNow() const;

  // Null in a model without sync.
  AccountSyncController* syncController() const { return syncController_.get(); }
  MCPSettingsModel& mcpSettings() { return mcpSettings_; }
  Analytics& analytics() const { return analytics_; }

  // Account operations; none throws, every failure ends in a notice or in nothing.
  // Restores the stored session and settles the initial check.
  QCoro::Task<void> restore(QDateTime now);
  // Asks for a remote-head check, then restores unless the signed-in account was validated less
  // than 300 s ago and its session has more than 60 s left.
  QCoro::Task<void> restoreOnActivation(QDateTime now);
  // Cancelling token while the retry question is open answers it with "no".
  QCoro::Task<void> signIn(platform::CancellationToken token);
  QCoro::Task<void> signIn() { return signIn(platform::CancellationToken()); }
  // The pane's answer to the retry question; nothing when none is open.
  void resolveSignInRetry(bool continueSignIn);
  QCoro::Task<void> cancelSignIn();
  QCoro::Task<void> signOut();
  void requestDeleteConfirmation();
  QCoro::Task<void> confirmDeleteAccount();
  void postponeOtherAccountNotes();
  // Loads the signed-in account's profile; a result counts only while it is still wanted.
  QCoro::Task<void> refreshProfile();

  // Announcement audience facts, fresh only when the profile just fetched agrees with the
  // session's evidence.
  QCoro::Task<AnnouncementAudienceContext> announcementAudience();
  // Whether context still matches the session's evidence; never waits.
  bool announcementEvidenceIsCurrent(const AnnouncementAudienceContext& context) const;

  // The assembly's wiring, in the order it calls them.
  // Keeps the sync services for the life of the model.
  void keepSyncServices(AccountSyncServices services);
  // Forwards the controller's changes and records its sync health.
  void attachSyncController(std::shared_ptr<AccountSyncController> controller);
  // The session becomes the model's: configuration available, notice cleared, snapshots observed.
  void connectSession(std::shared_ptr<AccountSettingsSessionAPI> session);
  // Replaces the snapshot subscription with one over session.
  void observe(std::shared_ptr<AccountSettingsSessionAPI> session);
  void setNotice(std::optional<AccountSettingsNotice> notice);
  // The first restore is awaited: initialCheck becomes checking.
  void awaitInitialRestore();

  // The account side of library recovery over this model; it answers as a model without account
  // services once the model is gone.
  std::shared_ptr<LibraryRecoveryAccount> libraryRecoveryAccount();

 signals:
  void changed();

 private:
  class RecoveryAccount;

  // Snapshots and the profile.
  static QCoro::Task<void> runSubscription(QPointer<AccountSettingsModel> self,
                                           std::shared_ptr<AccountSettingsSessionAPI> session,
                                           std::shared_ptr<platform::CancellationSource> stop);
  void receive(const AccountSessionSnapshot& snapshot);
  void startProfileLoad(const AccountKey& account);
  static QCoro::Task<void> runProfileLoad(QPointer<AccountSettingsModel> self, std::uint64_t generation,
                                          std::shared_ptr<platform::CancellationSource> stop);
  QCoro::Task<void> requestProfile(platform::CancellationToken token);
  void invalidateProfileRequest();
  void cancelProfileTask();
  bool requestStillWanted(std::uint64_t generation, const AccountKey& account) const;

  // Account operations.
  QCoro::Task<void> requestSignInRetryConfirmation(platform::CancellationToken token);
  void recordSignInCancelled();
  void settleFailedSignIn(const std::exception_ptr& error);
  void settleFailedDeletion(const std::exception_ptr& error, AccountSettingsSessionAPI& session);

  // State kept in step.
  void syncMCPSettings();
  void updateAnalyticsAccountState();
  void recordSyncHealth();
  void setSessionSnapshot(AccountSessionSnapshot snapshot);
  void setProfileSummary(std::optional<AccountProfileSummary> summary);
  void setInitialCheck(InitialCheck check);
  template <typename T>
  void publish(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    emit changed();
  }

  Analytics& analytics_;
  bool signInActive_ = false;
  bool signInTerminalRecorded_ = false;
  MCPSettingsModel mcpSettings_;
  AccountSessionSnapshot sessionSnapshot_;
  std::optional<AccountProfileSummary> profileSummary_;
  std::optional<AccountSettingsNotice> notice_;
  bool isConfigurationAvailable_ = false;
  bool isDeleteConfirmationPresented_ = false;
  bool isDeleting_ = false;
  bool isConfirmingSignInRetry_ = false;
  InitialCheck initialCheck_ = InitialCheck::resolved;
  bool isRefreshingProfile_ = false;
  std::optional<AccountSyncServices> syncServices_;
  std::shared_ptr<AccountSyncController> syncController_;
  QMetaObject::Connection syncObservation_;
  const std::optional<AccountSyncPresentation> initialSyncPresentation_;
  std::shared_ptr<AccountSettingsSessionAPI> session_;
  std::shared_ptr<platform::CancellationSource> updateTask_;
  std::shared_ptr<platform::CancellationSource> profileTask_;
  std::optional<AccountKey> profileAccount_;
  std::uint64_t profileRequestGeneration_ = 0;
  bool restoreInProgress_ = false;
  struct Validation {
    AccountKey account;
    QDateTime at;
  };
  std::optional<Validation> lastValidatedActivation_;
  std::shared_ptr<SignInRetryQuestion> signInRetry_;
};

}  // namespace pallimer
