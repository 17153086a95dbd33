/*
 * Puts a counting and failure-injecting step in front of the real keychain backing. Reads, saves,
 * removes and identity loads first pass through call(), which may throw; only then does inner_
 * act, and items_ is updated after it succeeds. A refused call therefore leaves both the keychain
 * and the item list unchanged.
 */
#include "app/account_session/testing/counting_credential_backing.h"

#include "app/account_client/enrollment_error.h"

namespace pallimer::testing {
namespace {

constexpr std::int32_t kInjectedStatus = -25999;

}  // namespace

CountingCredentialBacking::CountingCredentialBacking(platform::MemoryKeychain& keychain, const QString& service,
                                                     std::set<QString> items)
    : inner_(KeychainStore(keychain, service)), store_(keychain, service), items_(std::move(items)) {}

void CountingCredentialBacking::call(const char* operation, const QString& item, bool change) {
  std::function<void(const BackingCall&)> hook;
  BackingCall call{0, operation, item, change};
  {
    std::lock_guard lock(mutex_);
    call.number = ++calls_;
    // Copied so that it runs after the lock is released: a hook that calls items() or calls()
    // would otherwise deadlock on this non-recursive mutex.
    hook = hook_;
    if (change && ++changes_ == freezeAt_) frozen_ = true;
    // A refused call still uses up its number, and the hook does not run for it.
    if (frozen_ || (failAt_ && *failAt_ == call.number)) {
      throw EnrollmentError::keychain(kInjectedStatus, "injected failure");
    }
  }
  if (hook) hook(call);
}

std::optional<QByteArray> CountingCredentialBacking::read(const QString& account) {
  call("read", account, false);
  return inner_.read(account);
}

void CountingCredentialBacking::save(const QByteArray& data, const QString& account) {
  call("save", account, true);
  inner_.save(data, account);
  std::lock_guard lock(mutex_);
  items_.insert(account);
}

void CountingCredentialBacking::remove(const QString& account) {
  call("remove", account, true);
  inner_.remove(account);
  std::lock_guard lock(mutex_);
  items_.erase(account);
}

DeviceIdentity CountingCredentialBacking::loadOrCreateIdentity(const QString& profile) {
  const QString item = "identity:" + profile;
  // The lookup goes to store_ directly so that it is not counted, and must precede the load, which
  // would create a missing key.
  call("loadOrCreateIdentity", item, !store_.read(item).has_value());
  DeviceIdentity identity = inner_.loadOrCreateIdentity(profile);
  std::lock_guard lock(mutex_);
  items_.insert(item);
  return identity;
}

int CountingCredentialBacking::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// k is an absolute call number since this backing was built, unlike the relative count of
// freezeAtChange().
void CountingCredentialBacking::failAtCall(std::optional<int> k) {
  std::lock_guard lock(mutex_);
  failAt_ = k;
}

int CountingCredentialBacking::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void CountingCredentialBacking::freezeAtChange(int k) {
  std::lock_guard lock(mutex_);
  // With 4 changes made, k = 1 gives 5, so the very next change freezes.
  freezeAt_ = changes_ + k;
}

bool CountingCredentialBacking::frozen() const {
  std::lock_guard lock(mutex_);
  return frozen_;
}

void CountingCredentialBacking::onCall(std::function<void(const BackingCall&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::set<QString> CountingCredentialBacking::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::optional<QByteArray> CountingCredentialBacking::item(const QString& name) const { return store_.read(name); }

// Also true for calls refused by a freeze, which carry the same status. The error must not be
// null.
bool CountingCredentialBacking::isInjectedFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EnrollmentError& failure) {
    return failure.kind() == EnrollmentError::Kind::keychain && failure.keychainStatus() == kInjectedStatus;
  } catch (...) {
    return false;
  }
}

}  // namespace pallimer::testing
