#include "app/account_client/keychain_store.h"

#include "app/account_client/enrollment_error.h"

namespace pallimer {
namespace {

template <typename Operation>
auto translatingFailures(Operation operation) {
    try {
        return operation();
    } catch (const platform::KeychainError &failure) {
        throw EnrollmentError::keychain(failure);
    }
}

} // namespace

std::optional<QByteArray> KeychainStore::read(const QString &account) const {
    return translatingFailures([&] { return backing_->read(service_, account); });
}

bool KeychainStore::insert(const QByteArray &value, const QString &account) const {
    return translatingFailures([&] { return backing_->add(service_, account, value); });
}

void KeychainStore::save(const QByteArray &value, const QString &account) const {
    translatingFailures([&] {
        if (backing_->add(service_, account, value) || backing_->update(service_, account, value)) return;
        // Removed between the add and the update: add once more. Should another writer win that
        // add, its value is the later write, which is what concurrent saves give anyway.
        backing_->add(service_, account, value);
    });
}

void KeychainStore::remove(const QString &account) const {
    translatingFailures([&] { backing_->remove(service_, account); });
}

} // namespace pallimer
