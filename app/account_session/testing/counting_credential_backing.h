// The credential store's backing for account session tests: the application's keychain backing
// over a MemoryKeychain, which counts every call, can fail at call k (counted from 1) with a
// keychain error, can freeze at its k-th change as a killed process would (that change and every
// later call fail, the items stay as they were), lets a test act at a chosen call, and lists the
// items it holds. Calls arrive on the store's executor; the counters may be read from the test's
// thread between operations.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "app/account_state/account_credential_backing.h"
#include "platform/keychain/memory_keychain.h"

namespace pallimer::testing {

struct BackingCall {
  int number = 0;            // counted from 1
  const char* operation;     // "read", "save", "remove", "loadOrCreateIdentity"
  QString item;              // the item, or "identity:" + profile
  bool change = false;       // a save, a remove or a key load that creates the key
};

class CountingCredentialBacking final : public AccountCredentialBacking {
 public:
  // items: what the keychain holds already (a MemoryKeychain cannot list them).
  CountingCredentialBacking(platform::MemoryKeychain& keychain, const QString& service, std::set<QString> items = {});

  std::optional<QByteArray> read(const QString& account) override;
  void save(const QByteArray& data, const QString& account) override;
  void remove(const QString& account) override;
  DeviceIdentity loadOrCreateIdentity(const QString& profile) override;
  QString deviceID(const DeviceIdentity& identity) override { return inner_.deviceID(identity); }

  int calls() const;
  // Call k and no other fails; nothing fails after clearing it.
  void failAtCall(std::optional<int> k);
  // Changes are saves, removes and device key loads that create the key, counted from 1.
  int changes() const;
  // The k-th change from now fails before it reaches the keychain, and so does every call after it.
  void freezeAtChange(int k);
  bool frozen() const;
  // Runs before each call, on the store's executor; may throw to fail the call.
  void onCall(std::function<void(const BackingCall&)> hook);
  // The items the keychain holds now, device keys as "identity:" + profile.
  std::set<QString> items() const;
  std::optional<QByteArray> item(const QString& name) const;

  // True for the error failAtCall throws.
  static bool isInjectedFailure(const std::exception_ptr& error);

 private:
  void call(const char* operation, const QString& item, bool change);

  mutable std::mutex mutex_;
  KeychainCredentialBacking inner_;
  KeychainStore store_;
  int calls_ = 0;
  std::optional<int> failAt_;
  int changes_ = 0;
  std::optional<int> freezeAt_;
  bool frozen_ = false;
  std::function<void(const BackingCall&)> hook_;
  std::set<QString> items_;
};

}  // namespace pallimer::testing
