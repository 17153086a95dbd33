// Sign-in: an Apple challenge, the Apple credential from the browser login, a retained identity
// confirmed by a renewal probe or else the pending identity, enrollment, and the new session bound,
// stored and published. After every wait the sign-in checks that it is still the current one.
//
// A refusal that another identity can cure (the reuse of a retained identity refused, or the
// pending identity bound to another user, once) prepares a new identity under the gate, asks the
// caller through beforeRetry, and runs the exchange again with a new challenge and credential: at
// most three enrollment requests. Every failure goes through one exit, which may discard a pending
// identity that never reached the service and publishes the state from before the sign-in.
#include "app/account_client/enrollment_error.h"
#include "app/account_session/account_session.h"
#include "app/account_session/api_session_checks.h"
#include "app/account_session/session_error_classification.h"

namespace pallimer {
namespace {

using Failure = AccountSessionFailure;
using ServerKind = EnrollmentServerError::Kind;


// Tells a login that ended with the provider's own cancelled error from a platform::CancelledError
// raised through the token. The error must not be null, as it is rethrown here to learn its type.
bool isProviderCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AppleCredentialProviderError& failure) {
    return failure.kind() == AppleCredentialProviderError::Kind::cancelled;
  } catch (...) {
    return false;
  }
}

}  // namespace

// State of one sign-in, held in the coroutine frame of signIn. The steps take it by reference,
// which works because signIn awaits each of them before its frame ends.
struct AccountSession::SignInRun {
  BeforeRetry beforeRetry;
  platform::CancellationToken token;
  std::uint64_t generation = 0;
  QUuid attempt;
  AppleEnrollmentPreparation preparation;
  AppleCredential credential;
  std::optional<DeviceIdentity> identity;  // the identity the next enrollment proves
  std::optional<AccountKey> reuseAccount;  // enrollment carries a reuse intent for its user
  // Goes true when the identity comes from pendingIdentity and stays true after a rotation. A
  // retained identity leaves it false, so exitSignIn does not discard anything for it.
  bool identityIsPending = false;
  // Refers to the current identity only: prepareRetry sets it back to false once it has put
  // another identity in place.
  bool identityWasSent = false;
  bool boundToOtherUserRetryUsed = false;
};

// Both guards matter: signInAttempt_ keeps a second sign-in or a restore out, while signOut is let
// through and overtakes this run by clearing the attempt and raising generation_.
QCoro::Task<void> AccountSession::signIn(BeforeRetry beforeRetry, platform::CancellationToken token) {
  assertOnHomeThread();
  if (signInAttempt_ || cleanupInProgress_ || restoreInProgress_ || deleteRequestInProgress_) {
    throw Failure(Failure::Kind::operationInProgress);
  }
  const auto self = shared_from_this();
  SignInRun run;
  run.beforeRetry = std::move(beforeRetry);
  run.token = std::move(token);
  run.generation = ++generation_;
  run.attempt = QUuid::createUuid();
  signInAttempt_ = run.attempt;
  // Only the timer is stopped. active_ stays installed during the sign-in, so a failed attempt can
  // fall back to it in exitSignIn.
  cancelRenewalTimer();
  publish(AccountSessionSnapshot{AccountSessionStatus::signingIn, snapshot_.account, snapshot_.expiresAt, std::nullopt});
  std::exception_ptr failure;
  try {
    co_await runSignIn(run);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // Awaited after the handler because C++ does not allow co_await inside a catch block. exitSignIn
  // rethrows the failure, so signIn ends with the original error.
  co_await exitSignIn(run, failure);
}

QCoro::Task<void> AccountSession::runSignIn(SignInRun& run) {
  co_await takeFirstIdentity(run);
  // Not a co_await in the loop's condition: GCC 12 lays out such a frame wrongly.
  for (;;) {
    const bool finished = co_await enrollAndFinish(run);
    if (finished) co_return;
    co_await runLaterPass(run);
  }
}

void AccountSession::checkCurrent(const SignInRun& run) const { checkCurrent(run.attempt, run.generation, run.token); }

// Runs once per pass. The challenge has to come first because its nonce goes into the credential
// request, and enrollAndFinish then sends the challenge and the credential of the same pass
// together.
QCoro::Task<void> AccountSession::askForCredential(SignInRun& run) {
  AppleEnrollmentPreparation preparation = co_await services_.enrollment->appleChallenge(run.token);
  run.preparation = std::move(preparation);
  checkCurrent(run);
  const QString nonce = run.preparation.requestNonce;
  AppleCredential credential = co_await services_.provider->credential(nonce, run.token);
  run.credential = std::move(credential);
  checkCurrent(run);
}

QCoro::Task<void> AccountSession::takeFirstIdentity(SignInRun& run) {
  co_await askForCredential(run);
  const platform::SecretText identityToken = run.credential.identityToken;
  const std::string environment = services_.backendEnvironmentID;
  const std::optional<ReusableIdentity> reusable =
      co_await services_.credentials->reusableIdentity(identityToken, environment);
  checkCurrent(run);
  if (reusable) {
    const DeviceIdentity retained = reusable->identity;
    std::optional<APISession> probe;
    try {
      APISession probed = co_await services_.enrollment->renew(retained, run.token);
      probe = std::move(probed);
    } catch (const EnrollmentError& failure) {
      // Only deviceUnknown counts as an answer about the identity, and it leaves probe empty so
      // that the identity is retired below. Other failures, such as one without a server error,
      // end the sign-in and leave the retained identity alone.
      if (!failure.serverError() || failure.serverError()->kind() != ServerKind::deviceUnknown) throw;
    }
    checkCurrent(run);
    // The probed session only tells whether the identity still works; it is never kept.
    if (probe && fitsDeviceSession(*probe, QString::fromStdString(reusable->account.userID), retained.deviceID())) {
      run.identity = retained;
      run.reuseAccount = reusable->account;
    } else {
      co_await retireReusableIdentity(run, reusable->account, retained.deviceID());
    }
  }
  // Still empty both when nothing was retained and when the retained identity has just been
  // retired.
  if (!run.identity) co_await takePendingIdentity(run);
}

QCoro::Task<void> AccountSession::retireReusableIdentity(SignInRun& run, AccountKey account, QString deviceID) {
  co_await mutationGate_.acquire();
  try {
    // The wait for the gate may have been long, and a sign-out may have overtaken this run
    // meanwhile. The check keeps a stale run from changing stored credentials.
    checkCurrent(run);
    co_await services_.credentials->queueIdentityRetirement(account, deviceID);
  } catch (...) {
    mutationGate_.release();
    throw;
  }
  mutationGate_.release();
}

QCoro::Task<void> AccountSession::takePendingIdentity(SignInRun& run) {
  co_await mutationGate_.acquire();
  try {
    checkCurrent(run);
    DeviceIdentity pending = co_await services_.credentials->pendingIdentity();
    run.identity = std::move(pending);
    // Set before the check, so that a cancellation noticed there lets exitSignIn discard the
    // identity.
    run.identityIsPending = true;
    checkCurrent(run);
    co_await services_.credentials->markPendingIdentityMayBeBound();
  } catch (...) {
    // Each path has to release the gate before the error leaves, because exitSignIn may acquire it
    // again.
    mutationGate_.release();
    throw;
  }
  mutationGate_.release();
}

// Returns true once the session is stored and published, and false when prepareRetry has set up
// another pass.
QCoro::Task<bool> AccountSession::enrollAndFinish(SignInRun& run) {
  std::optional<EnrollmentReuseIntent> reuse;
  if (run.reuseAccount) reuse = EnrollmentReuseIntent{QString::fromStdString(run.reuseAccount->userID)};
  const DeviceIdentity identity = *run.identity;
  // Set before the request, since a request that fails or is cancelled may still have reached the
  // service. From here exitSignIn no longer discards this identity.
  run.identityWasSent = true;
  std::optional<APISession> enrolled;
  std::exception_ptr refusal;
  try {
    APISession answered = co_await services_.enrollment->completeAppleEnrollment(
        run.preparation.challenge, run.credential.identityToken, run.credential.authorizationCode, identity, reuse,
        run.token);
    enrolled = std::move(answered);
  } catch (...) {
    refusal = std::current_exception();
  }
  // Comes before the refusal is examined, so an overtaken or cancelled run neither retires nor
  // rotates an identity.
  checkCurrent(run);
  if (refusal) {
    const std::optional<ServerKind> server = serverRefusalOf(refusal);
    // With a reuse intent, deviceBoundToOtherUser counts as a refused reuse and does not use up
    // the single rotation. Longest case: request 1 has its reuse refused, request 2 finds the
    // pending identity bound to another user, request 3 sends the rotated one, and the same
    // refusal then throws deviceBoundToOtherUser.
    const bool reuseRefused = run.reuseAccount && (server == ServerKind::deviceBoundToOtherUser ||
                                                   server == ServerKind::deviceUnknown ||
                                                   server == ServerKind::deviceReuseRejected);
    // A failure without a server refusal leaves server empty, which compares unequal to each kind,
    // so it is rethrown here. So is deviceUnknown for a pending identity.
    if (!reuseRefused && server != ServerKind::deviceBoundToOtherUser) std::rethrow_exception(refusal);
    if (!reuseRefused && run.boundToOtherUserRetryUsed) throw Failure(Failure::Kind::deviceBoundToOtherUser);
    co_await prepareRetry(run, reuseRefused);
    co_return false;
  }
  const APISession session = *enrolled;
  // A successful answer for another user or device is handled like a refused reuse. Without a
  // reuse intent, a wrong device ID ends in invalidSession below instead.
  if (run.reuseAccount && (session.userID != QString::fromStdString(run.reuseAccount->userID) ||
                           session.deviceID != identity.deviceID())) {
    co_await prepareRetry(run, true);
    co_return false;
  }
  checkCurrent(run);
  const AccountKey account{services_.backendEnvironmentID, session.userID.toStdString()};
  // Checked before storeSignedInSession, so an unusable session never reaches the credential
  // store.
  if (session.accessToken.isEmpty() || session.userID.isEmpty() || session.deviceID != identity.deviceID() ||
      !hasSessionLifetime(session) || !account.isValid()) {
    throw Failure(Failure::Kind::invalidSession);
  }
  co_await storeSignedInSession(run, session, account);

  const LibraryDate expiresAt = services_.now() + std::chrono::duration<double>(double(session.expiresIn));
  active_ = ActiveSession{account, run.credential.userID, session, expiresAt};
  signInAttempt_.reset();
  // renewalTimerFired arms a retry only while this is 0, so the new session gets its own single
  // retry.
  autoRenewalRetries_ = 0;
  publish(signedInSnapshot(*active_));
  scheduleRenewal(*active_, run.generation);
  schedulePendingUnbinds();
  co_return true;
}

QCoro::Task<void> AccountSession::storeSignedInSession(SignInRun& run, APISession session, AccountKey account) {
  co_await mutationGate_.acquire();
  try {
    checkCurrent(run);
    co_await services_.credentials->bind(session, account);
    co_await services_.credentials->saveBoundSession(session, account);
    checkCurrent(run);
    const platform::SecretText identityToken = run.credential.identityToken;
    co_await services_.credentials->rememberAppleIdentity(identityToken, account);
    checkCurrent(run);
    const QString appleUserID = run.credential.userID;
    // Called last because restore starts from the stored active account; it is set only after the
    // session has been bound and saved.
    co_await services_.credentials->setActiveAccount(account, appleUserID);
    // Compares the generation and attempt directly and leaves the token out: a cancellation that
    // arrives during setActiveAccount no longer undoes the sign-in.
    if (generation_ != run.generation || signInAttempt_ != run.attempt) {
      // Superseded while the account was being set: the session it stored must not outlive it.
      try {
        co_await services_.credentials->clearAccountSession(account);
      } catch (...) {
      }
      throw Failure(Failure::Kind::staleOperation);
    }
  } catch (...) {
    mutationGate_.release();
    throw;
  }
  mutationGate_.release();
}

// Replaces the refused identity, then asks the caller. A refused reuse retires the retained
// identity and takes the pending one; otherwise the pending identity itself was refused and is
// rotated.
QCoro::Task<void> AccountSession::prepareRetry(SignInRun& run, bool reuseRefused) {
  co_await mutationGate_.acquire();
  try {
    checkCurrent(run);
    const QString refusedDeviceID = run.identity->deviceID();
    if (reuseRefused) {
      const AccountKey reuseAccount = *run.reuseAccount;
      co_await services_.credentials->queueIdentityRetirement(reuseAccount, refusedDeviceID);
      DeviceIdentity pending = co_await services_.credentials->pendingIdentity();
      run.identity = std::move(pending);
      run.identityIsPending = true;
    } else {
      DeviceIdentity rotated = co_await services_.credentials->rotatePendingIdentity(refusedDeviceID);
      run.identity = std::move(rotated);
      run.boundToOtherUserRetryUsed = true;
    }
    // The next enrollment carries no reuse intent, so a reuse can be refused only once per
    // sign-in.
    run.reuseAccount.reset();
    checkCurrent(run);
  } catch (...) {
    mutationGate_.release();
    throw;
  }
  mutationGate_.release();
  run.identityWasSent = false;
  // Awaited after the gate is released, so other credential work need not wait for the caller's
  // answer. An exception from it ends the sign-in through exitSignIn.
  co_await run.beforeRetry();
}

QCoro::Task<void> AccountSession::runLaterPass(SignInRun& run) {
  checkCurrent(run);
  co_await askForCredential(run);
  co_await mutationGate_.acquire();
  try {
    checkCurrent(run);
    // prepareRetry supplied a new identity without marking it. The mark is set once the credential
    // is there, just before enrollAndFinish sends the identity.
    co_await services_.credentials->markPendingIdentityMayBeBound();
    checkCurrent(run);
  } catch (...) {
    mutationGate_.release();
    throw;
  }
  mutationGate_.release();
}

QCoro::Task<void> AccountSession::exitSignIn(SignInRun& run, std::exception_ptr error) {
  const bool cancelled = isErrorOf<platform::CancelledError>(error);
  if (cancelled || generation_ != run.generation) services_.provider->cancelCredentialRequest();
  // After a sign-out a newer sign-in may already be running, and its attempt must stay.
  if (signInAttempt_ == run.attempt) signInAttempt_.reset();
  schedulePendingUnbinds();
  // A cancelled browser login matters here only on a later pass: on the first one the credential
  // is requested before a pending identity is taken.
  if (run.identityIsPending && !run.identityWasSent && run.identity && generation_ == run.generation &&
      (cancelled || isProviderCancellation(error))) {
    co_await mutationGate_.acquire();
    // Repeated because another operation may have started during the wait for the gate and may now
    // be using the pending identity.
    if (generation_ == run.generation && !signInAttempt_) {
      try {
        co_await services_.credentials->discardPendingIdentity();
      } catch (...) {
      }
    }
    mutationGate_.release();
  }
  // An overtaken run publishes nothing, as the newer operation owns the state. Otherwise the timer
  // that signIn cancelled is armed again, with this run's generation, because renewalTimerFired
  // ignores an older one.
  if (generation_ == run.generation) {
    publishSettledState();
    if (active_) scheduleRenewal(*active_, run.generation);
  }
  std::rethrow_exception(error);
}

}  // namespace pallimer
