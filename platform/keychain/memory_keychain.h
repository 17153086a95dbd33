#pragma once
// A keychain held in memory, for tests and for runs that must not touch the user's keychain.
#include <map>
#include <mutex>
#include <utility>

#include "platform/keychain/keychain_backing.h"

namespace platform {

class MemoryKeychain final : public KeychainBacking {
public:
    std::optional<QByteArray> read(const QString &service, const QString &account) override;
    bool add(const QString &service, const QString &account, const QByteArray &value) override;
    bool update(const QString &service, const QString &account, const QByteArray &value) override;
    void remove(const QString &service, const QString &account) override;

private:
    std::mutex mutex_;
    std::map<std::pair<QString, QString>, QByteArray> items_;
};

} // namespace platform
