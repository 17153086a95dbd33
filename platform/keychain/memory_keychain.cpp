/*
 * Keeps the items in a map keyed by the (service, account) pair. One mutex is held for the whole
 * of each operation, so no other thread can come between the check and the write in add or update.
 */
#include "platform/keychain/memory_keychain.h"

namespace platform {

std::optional<QByteArray> MemoryKeychain::read(const QString &service, const QString &account) {
    std::lock_guard lock(mutex_);
    auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

bool MemoryKeychain::add(const QString &service, const QString &account, const QByteArray &value) {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry untouched and reports false, which gives add-if-absent
    // in a single look-up.
    return items_.try_emplace({service, account}, value).second;
}

bool MemoryKeychain::update(const QString &service, const QString &account, const QByteArray &value) {
    std::lock_guard lock(mutex_);
    auto found = items_.find({service, account});
    if (found == items_.end()) return false;
    found->second = value;
    return true;
}

void MemoryKeychain::remove(const QString &service, const QString &account) {
    std::lock_guard lock(mutex_);
    items_.erase({service, account});
}

} // namespace platform
