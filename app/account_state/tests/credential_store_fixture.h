// The credential store's test bench: a keychain in memory that lists its items, a backing over it
// (the application's KeychainCredentialBacking) that counts calls and fails on request, a clock the
// test sets, and the steps of a sign-in.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "app/account_client/enrollment_error.h"
#include "app/account_state/account_credential_items.h"
#include "app/account_state/account_credential_store.h"

// Texts in test failures as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace pallimer::testing {

// Lists the item names of a service, which the platform keychains do not offer.
class ListingKeychain final : public platform::KeychainBacking {
 public:
  std::optional<QByteArray> read(const QString& service, const QString& account) override {
    std::lock_guard lock(mutex_);
    const auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }
  bool add(const QString& service, const QString& account, const QByteArray& value) override {
    std::lock_guard lock(mutex_);
    return items_.emplace(std::pair{service, account}, value).second;
  }
  bool update(const QString& service, const QString& account, const QByteArray& value) override {
    std::lock_guard lock(mutex_);
    const auto found = items_.find({service, account});
    if (found == items_.end()) return false;
    found->second = value;
    return true;
  }
  void remove(const QString& service, const QString& account) override {
    std::lock_guard lock(mutex_);
    items_.erase({service, account});
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  std::set<QString> names(const QString& service) {
    std::lock_guard lock(mutex_);
    std::set<QString> names;
    for (const auto& [key, value] : items_) {
      if (key.first == service) names.insert(key.second);
    }
    return names;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<QString, QString>, QByteArray> items_;
};

struct BackingCalls {
  int reads = 0;
  int saves = 0;
  int removes = 0;
  int identityLoads = 0;
};

// Counts every call; a change (save or remove) for which failChange says so throws a keychain error
// instead, as does every later change once failFromChange (counted from 1) is reached: a crash.
class ScriptedBacking final : public AccountCredentialBacking {
 public:
  ScriptedBacking(platform::KeychainBacking& keychain, const QString& service)
      : inner_(KeychainStore(keychain, service)) {}

  std::optional<QByteArray> read(const QString& account) override {
    ++calls.reads;
    return inner_.read(account);
  }
  void save(const QByteArray& data, const QString& account) override {
    ++calls.saves;
    change("save", account);
    inner_.save(data, account);
  }
  void remove(const QString& account) override {
    ++calls.removes;
    change("remove", account);
    inner_.remove(account);
  }
  DeviceIdentity loadOrCreateIdentity(const QString& profile) override {
    ++calls.identityLoads;
    return inner_.loadOrCreateIdentity(profile);
  }
  QString deviceID(const DeviceIdentity& identity) override { return inner_.deviceID(identity); }

  BackingCalls calls;
  std::optional<int> failFromChange;
  std::function<bool(const char* operation, const QString& item)> failChange;
  int changes = 0;

 private:
  void change(const char* operation, const QString& item) {
    ++changes;
    if ((failFromChange && changes >= *failFromChange) || (failChange && failChange(operation, item))) {
      throw EnrollmentError::keychain(-1, "injected failure");
    }
  }

  KeychainCredentialBacking inner_;
};

inline bool isInjectedFailure(const EnrollmentError& error) {
  return error.kind() == EnrollmentError::Kind::keychain && error.keychainStatus() == -1;
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  CredentialStoreTest() { reopen(); }

  // A new store over the same keychain, with a fresh backing.
  AccountCredentialItems& reopen() {
    auto scripted = std::make_unique<ScriptedBacking>(keychain, space);
    backing = scripted.get();
    items = std::make_unique<AccountCredentialItems>(space, std::move(scripted), [this] { return now; });
    return *items;
  }

  const CredentialItemNames& names() const { return items->names(); }
  std::set<QString> itemNames() { return keychain.names(space); }
  bool has(const QString& item) { return keychain.read(space, item).has_value(); }
  void put(const QString& item, const QByteArray& data) { KeychainStore(keychain, space).save(data, item); }
  std::optional<QByteArray> get(const QString& item) { return keychain.read(space, item); }
  int deviceKeyCount() {
    int count = 0;
    for (const QString& name : itemNames()) count += name.startsWith("identity:") ? 1 : 0;
    return count;
  }

  static AccountKey account(std::string user = "u1", std::string environment = "prod") {
    return AccountKey{std::move(environment), std::move(user)};
  }
  static APISession sessionFor(const QString& deviceID, const QString& user = "u1", std::int64_t expiresIn = 3600) {
    return APISession{platform::SecretText("token-" + user.toUtf8()), expiresIn, user, deviceID};
  }

  // pendingIdentity, mark, bind, saveBoundSession, setActiveAccount: the device id bound.
  QString signIn(const AccountKey& key, const QString& appleUserID = "apple-user-1") {
    const QString deviceID = items->pendingIdentity().deviceID();
    items->markPendingIdentityMayBeBound();
    const APISession session = sessionFor(deviceID, QString::fromStdString(key.userID));
    items->bind(session, key);
    items->saveBoundSession(session, key);
    items->setActiveAccount(key, appleUserID);
    return deviceID;
  }

  ListingKeychain keychain;
  const QString space = AccountCredentialStore::appNamespace("prod");
  LibraryDate now = kRecordEpoch + std::chrono::duration<double>(800000000.25);
  ScriptedBacking* backing = nullptr;
  std::unique_ptr<AccountCredentialItems> items;
};

}  // namespace pallimer::testing

namespace pallimer::testing {

// The store's own failure, or nothing when the operation succeeds; other errors propagate.
template <typename Operation>
std::optional<AccountCredentialError::Kind> credentialErrorOf(Operation operation) {
  try {
    operation();
    return std::nullopt;
  } catch (const AccountCredentialError& error) {
    return error.kind();
  }
}

}  // namespace pallimer::testing
