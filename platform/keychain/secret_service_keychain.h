#pragma once
// The desktop keychain: items of the Secret Service (GNOME Keyring, KWallet) through libsecret,
// stored in the default collection under the attributes "service" and "account".
//
// The Secret Service has no add-if-absent, so add and update run their look-up and store under a
// process-wide mutex and an exclusive file lock, which makes them atomic among all processes that
// use the same lock file.
#include <mutex>

#include "platform/keychain/keychain_backing.h"

namespace platform {

class SecretServiceKeychain final : public KeychainBacking {
public:
    // label names the items in keychain managers; lockFilePath serialises writers across processes.
    SecretServiceKeychain(QString label, QString lockFilePath);

    std::optional<QByteArray> read(const QString &service, const QString &account) override;
    bool add(const QString &service, const QString &account, const QByteArray &value) override;
    bool update(const QString &service, const QString &account, const QByteArray &value) override;
    void remove(const QString &service, const QString &account) override;

private:
    void store(const QString &service, const QString &account, const QByteArray &value);

    QString label_;
    QString lockFilePath_;
    std::mutex writers_;
};

} // namespace platform
