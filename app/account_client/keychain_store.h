// The account stack's only path to the keychain: generic items of one service, keyed by account,
// kept on this device and never synchronised (what the Secret Service backing gives every item).
// Every failure of the backing is EnrollmentError::keychain with the store's status and text.
// Holds no state of its own; safe from any thread as far as the backing is.
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "platform/keychain/keychain_backing.h"

namespace pallimer {

class KeychainStore {
public:
    KeychainStore(platform::KeychainBacking &backing, QString service)
        : backing_(&backing), service_(std::move(service)) {}

    // The item's bytes, or nothing when there is no item.
    std::optional<QByteArray> read(const QString &account) const;
    // Adds the item; false, leaving the stored item unchanged, when one already exists.
    bool insert(const QByteArray &value, const QString &account) const;
    // Afterwards the item holds the value, added or replaced.
    void save(const QByteArray &value, const QString &account) const;
    // Afterwards there is no item; an absent item is no error.
    void remove(const QString &account) const;

private:
    platform::KeychainBacking *backing_;
    QString service_;
};

} // namespace pallimer
