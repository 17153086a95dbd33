// The profile refresh: this device's platform registered, the profile read and published as the
// session's summary. An unauthorized read renews once through the shared flight and reads again;
// a second unauthorized answer ends the session. Each refresh takes a number, and only the latest
// one publishes its summary.
#include "app/account_session/account_session.h"
#include "app/account_session/session_error_classification.h"
#include "app/account_session/this_device_platform.h"

namespace pallimer {
namespace {

using Failure = AccountSessionFailure;

bool isUnauthorized(const std::exception_ptr& error) {
  return isAccountClientError(error, AccountClientError::Kind::unauthorized);
}

}  // namespace

QCoro::Task<void> AccountSession::registerThisDevice(platform::SecretText accessToken,
                                                     platform::CancellationToken token) {
  // A failed registration of whatever type is dropped, so it cannot stop the profile read; callers
  // check the generation and token right after.
  try {
    co_await services_.accountClient->registerCurrentDevicePlatform(accessToken, kThisDevicePlatform, token);
  } catch (...) {
  }
}

void AccountSession::checkProfileOperation(std::uint64_t operation) const {
  if (profileOperation_ != operation) throw Failure(Failure::Kind::staleOperation);
}

QCoro::Task<AccountProfile> AccountSession::profile(platform::CancellationToken token) {
  assertOnHomeThread();
  const auto self = shared_from_this();
  // Taken before the first wait, so a refresh started during any wait below makes this one stale.
  const std::uint64_t operation = ++profileOperation_;
  if (active_) publish(signedInSnapshot(*active_));
  const APISession fresh = co_await ensureFresh(token);
  if (!active_) throw Failure(Failure::Kind::signedOut);
  // A copy, because active_ can be reset or replaced during the waits that follow.
  const ActiveSession captured = *active_;
  // Read after ensureFresh(), so only changes from here on make this refresh stale.
  const std::uint64_t generation = generation_;
  checkProfileOperation(operation);

  co_await registerThisDevice(fresh.accessToken, token);
  checkGeneration(generation, token);
  std::optional<AccountProfile> profile;
  std::exception_ptr failure;
  try {
    AccountProfile read = co_await services_.accountClient->profile(fresh.accessToken, token);
    profile = std::move(read);
  } catch (...) {
    // Kept for later because a catch block cannot contain co_await, and the recovery below needs
    // it.
    failure = std::current_exception();
  }
  if (failure) {
    // Other failures go to the caller and leave the session as it is.
    if (!isUnauthorized(failure)) std::rethrow_exception(failure);
    checkGeneration(generation, token);
    const std::optional<DeviceIdentity> identity = co_await services_.credentials->identity(captured.account);
    // Renewal needs the stored device identity; without one the account is rejected at once.
    if (!identity) {
      co_await rejectAccount(captured.account, generation);
      throw Failure(Failure::Kind::invalidSession);
    }
    const APISession renewed = co_await renewSingleFlight(*identity, captured.account, captured.appleUserID,
                                                          generation, true, token);
    co_await registerThisDevice(renewed.accessToken, token);
    checkGeneration(generation, token);
    // Cleared so that a successful second read is not taken for the first failure.
    failure = nullptr;
    try {
      AccountProfile read = co_await services_.accountClient->profile(renewed.accessToken, token);
      profile = std::move(read);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (isUnauthorized(failure)) co_await rejectAccount(captured.account, generation);
      std::rethrow_exception(failure);
    }
  }

  checkGeneration(generation, token);
  // Checked before the operation number, so even a superseded refresh reports a profile of another
  // user.
  if (profile->userID != QString::fromStdString(captured.account.userID)) {
    throw Failure(Failure::Kind::profileAccountMismatch);
  }
  // With refreshes 1 and 2 overlapping, 1 throws staleOperation here instead of publishing over 2.
  checkProfileOperation(operation);
  // The expiry comes from active_, not from the captured copy, since a renewal may have changed it
  // meanwhile.
  publish(AccountSessionSnapshot{AccountSessionStatus::signedIn, captured.account,
                                 active_ ? std::optional(active_->expiresAt) : std::nullopt,
                                 AccountProfileSummary(*profile)});
  co_return *profile;
}

}  // namespace pallimer
