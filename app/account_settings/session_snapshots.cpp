// The intake of the session's snapshots and the profile digest that follows the signed-in account.
#include "app/account_settings/account_failure_classification.h"
#include "app/account_settings/account_settings_model.h"
#include "platform/async/next_turn.h"
#include "platform/async/shared_task.h"

namespace pallimer {

// Cancels the previous subscription before starting the next, so a model that is given another
// session stops taking in snapshots of the old one.
void AccountSettingsModel::observe(std::shared_ptr<AccountSettingsSessionAPI> session) {
  if (updateTask_) updateTask_->cancel();
  updateTask_ = std::make_shared<platform::CancellationSource>();
  platform::SharedTask<>::start(runSubscription(this, std::move(session), updateTask_));
}

QCoro::Task<void> AccountSettingsModel::runSubscription(QPointer<AccountSettingsModel> self,
                                                        std::shared_ptr<AccountSettingsSessionAPI> session,
                                                        std::shared_ptr<platform::CancellationSource> stop) {
  const platform::CancellationToken token = stop->token();
  AccountSessionUpdates updates = session->updates();
  for (;;) {
    try {
      const std::optional<AccountSessionSnapshot> snapshot = co_await updates.next(token);
      // An empty result is the end of the stream. The token is checked again because a snapshot
      // may already be on its way when observe() cancels, and it must not overwrite the state of
      // the newer session.
      if (!snapshot || token.isCancelled()) co_return;
      // A model that is gone takes nothing in; only the stream's end or a cancellation ends this.
      if (self) self->receive(*snapshot);
    } catch (const platform::CancelledError&) {
      co_return;
    }
  }
}

// Takes in one snapshot. Everything that depends on the previous snapshot is computed first,
// because setSessionSnapshot() overwrites it. A repeated snapshot neither refreshes the controller
// nor drops a running profile request, but it can still fill in a missing digest.
void AccountSettingsModel::receive(const AccountSessionSnapshot& snapshot) {
  const bool unchanged = snapshot == sessionSnapshot_;
  const std::optional<AccountKey> oldAccount = sessionSnapshot_.account;
  const AccountSessionStatus oldStatus = sessionSnapshot_.status;
  const bool signedIn = snapshot.status == AccountSessionStatus::signedIn;
  const bool accountChanged = snapshot.account != oldAccount;

  // A validated activation holds for one signed-in account only, so it goes when the account
  // changes or the session leaves the signed-in state.
  if (accountChanged || !signedIn) lastValidatedActivation_.reset();
  setSessionSnapshot(snapshot);
  updateAnalyticsAccountState();

  if (!unchanged) {
    // A restoring session keeps the controller where it is.
    if (snapshot.status != AccountSessionStatus::restoring && syncController_) {
      // Any settled state other than signed in passes no account, even if the snapshot still
      // carries one.
      syncController_->refresh(signedIn ? snapshot.account : std::nullopt);
    }
    if (accountChanged || !signedIn) invalidateProfileRequest();
  }

  if (signedIn && snapshot.account) {
    if (snapshot.profileSummary) {
      // The published digest wins over a request under way. Invalidating raises the generation,
      // say from 4 to 5, so the answer to request 4 is discarded when it arrives.
      if (!unchanged || !profileSummary_) {
        invalidateProfileRequest();
        setProfileSummary(snapshot.profileSummary);
        profileAccount_ = snapshot.account;
      }
    } else {
      const bool profileOfAnother = profileAccount_ != snapshot.account;
      if (profileOfAnother) setProfileSummary(std::nullopt);
      // A repeat without a digest starts no second load. The check of the old status covers a
      // restored session: going from restoring A to signed in as A, neither the account nor the
      // digest's owner changed, yet the profile has to be fetched.
      if (accountChanged || profileOfAnother || oldStatus == AccountSessionStatus::restoring) {
        startProfileLoad(*snapshot.account);
      }
    }
  } else {
    cancelProfileTask();
    // Restoring the same account keeps its digest.
    const bool keepsDigest = snapshot.status == AccountSessionStatus::restoring && snapshot.account &&
                             snapshot.account == profileAccount_;
    // The owner is cleared along with the digest, so that the next sign-in without a published
    // digest counts as another account's and loads the profile.
    if (!keepsDigest) {
      profileAccount_.reset();
      setProfileSummary(std::nullopt);
    }
  }
  syncMCPSettings();
  recordSyncHealth();
}

// Sets the owner before the profile has arrived; otherwise the next snapshot of this account would
// look like another's and start the load again.
void AccountSettingsModel::startProfileLoad(const AccountKey& account) {
  cancelProfileTask();
  profileAccount_ = account;
  const std::uint64_t generation = ++profileRequestGeneration_;
  profileTask_ = std::make_shared<platform::CancellationSource>();
  platform::SharedTask<>::start(runProfileLoad(this, generation, profileTask_));
}

QCoro::Task<void> AccountSettingsModel::runProfileLoad(QPointer<AccountSettingsModel> self, std::uint64_t generation,
                                                       std::shared_ptr<platform::CancellationSource> stop) {
  // Runs after the snapshot that asked for it has been taken in completely.
  co_await platform::NextTurn{};
  // The model may be gone, or the load replaced, by the next turn. If the load was started at
  // generation 5 and something raised it to 6 meanwhile, it ends here; otherwise requestProfile()
  // takes 6 for itself.
  if (!self || stop->isCancelled() || self->profileRequestGeneration_ != generation) co_return;
  QCoro::Task<void> loading = self->requestProfile(stop->token());
  co_await std::move(loading);
}

void AccountSettingsModel::cancelProfileTask() {
  // The member is emptied before the cancellation runs, so code reached through the cancellation
  // finds no task to cancel again.
  if (profileTask_) std::exchange(profileTask_, nullptr)->cancel();
}

// Raises the generation first, so that a request ended by the cancellation already finds itself
// superseded and sets no digest or notice. Such a request does not clear the refreshing flag,
// which is why it is cleared here.
void AccountSettingsModel::invalidateProfileRequest() {
  ++profileRequestGeneration_;
  publish(isRefreshingProfile_, false);
  cancelProfileTask();
}

bool AccountSettingsModel::requestStillWanted(std::uint64_t generation, const AccountKey& account) const {
  return profileRequestGeneration_ == generation && sessionSnapshot_.status == AccountSessionStatus::signedIn &&
         sessionSnapshot_.account == account;
}

// Uses a token of its own that nobody cancels, so cancelProfileTask() does not stop this request;
// a newer generation still makes its result void.
QCoro::Task<void> AccountSettingsModel::refreshProfile() {
  QCoro::Task<void> loading = requestProfile(platform::CancellationToken());
  co_await std::move(loading);
}

// Does nothing unless an account is signed in. The session and the account are copied before the
// await, since both members may change during it.
QCoro::Task<void> AccountSettingsModel::requestProfile(platform::CancellationToken token) {
  if (!session_ || sessionSnapshot_.status != AccountSessionStatus::signedIn || !sessionSnapshot_.account) co_return;
  const QPointer<AccountSettingsModel> self(this);
  const std::shared_ptr<AccountSettingsSessionAPI> session = session_;
  const AccountKey requested = *sessionSnapshot_.account;
  // Taking a new generation supersedes any earlier request, whether it came from a snapshot or
  // from refreshProfile().
  const std::uint64_t generation = ++profileRequestGeneration_;
  publish(isRefreshingProfile_, true);

  std::optional<AccountProfile> profile;
  std::exception_ptr failure;
  try {
    QCoro::Task<AccountProfile> loading = session->profile(std::move(token));
    const AccountProfile loaded = co_await std::move(loading);
    profile = loaded;
  } catch (...) {
    // Kept until after the checks below, because a failure of a superseded request must not
    // produce a notice.
    failure = std::current_exception();
  }
  // The model can be destroyed during the await; from here on members are used again.
  if (!self) co_return;

  if (requestStillWanted(generation, requested)) {
    if (profile) {
      setProfileSummary(AccountProfileSummary(*profile));
      recordSyncHealth();
      syncMCPSettings();
      profileAccount_ = requested;
      if (syncController_) syncController_->refresh(requested);
      // A successful load clears whatever notice was showing, not just one about the profile.
      setNotice(std::nullopt);
    } else if (!isAccountCancellation(failure)) {
      // A cancelled request gets here with no notice set and leaves the present one alone.
      setNotice(isAccountServiceUnavailable(failure) ? AccountSettingsNotice::serviceUnavailable
                                              : AccountSettingsNotice::profileUnavailable);
    }
  }
  // A superseded request leaves the flag to whatever superseded it.
  if (profileRequestGeneration_ == generation) publish(isRefreshingProfile_, false);
}

}  // namespace pallimer
