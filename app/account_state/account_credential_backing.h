// Where the credential store keeps its items and device keys: five synchronous operations, so that
// tests can count calls and inject failures. KeychainCredentialBacking is the application's: it
// forwards to a KeychainStore (whose service is the store's namespace) and to DeviceIdentity.
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "app/account_client/device_identity.h"
#include "app/account_client/keychain_store.h"

namespace pallimer {

class AccountCredentialBacking {
 public:
  virtual ~AccountCredentialBacking() = default;

  // The item's data, or nothing when there is no item.
  virtual std::optional<QByteArray> read(const QString& account) = 0;
  // Adds the item or replaces its data.
  virtual void save(const QByteArray& data, const QString& account) = 0;
  // Removes the item; an absent item is no failure.
  virtual void remove(const QString& account) = 0;
  // The identity whose key is the item "identity:" + profile, a new key stored when there is none.
  virtual DeviceIdentity loadOrCreateIdentity(const QString& profile) = 0;
  virtual QString deviceID(const DeviceIdentity& identity) = 0;
};

class KeychainCredentialBacking final : public AccountCredentialBacking {
 public:
  explicit KeychainCredentialBacking(KeychainStore keychain) : keychain_(std::move(keychain)) {}

  std::optional<QByteArray> read(const QString& account) override { return keychain_.read(account); }
  void save(const QByteArray& data, const QString& account) override { keychain_.save(data, account); }
  void remove(const QString& account) override { keychain_.remove(account); }
  DeviceIdentity loadOrCreateIdentity(const QString& profile) override {
    return DeviceIdentity::loadOrCreate(profile, keychain_);
  }
  QString deviceID(const DeviceIdentity& identity) override { return identity.deviceID(); }

 private:
  KeychainStore keychain_;
};

}  // namespace pallimer
