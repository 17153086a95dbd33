#pragma once
// The secure store behind the application's keychain items: generic items keyed by (service,
// account), kept on this device only. "Not found" and "already exists" are results, not errors;
// every other failure is a KeychainError with the store's own status and text. Implementations are
// safe to call from any thread at the same time.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <QByteArray>
#include <QString>

namespace platform {

class KeychainError : public std::exception {
public:
    KeychainError(std::int32_t status, QString description);

    std::int32_t status() const noexcept { return status_; }
    // The store's own words for the status.
    const QString &description() const noexcept { return description_; }
    const char *what() const noexcept override { return what_.c_str(); }

private:
    std::int32_t status_;
    QString description_;
    std::string what_;
};

class KeychainBacking {
public:
    virtual ~KeychainBacking() = default;

    virtual std::optional<QByteArray> read(const QString &service, const QString &account) = 0;
    // Adds the item only if none exists, as one atomic step: false leaves an existing item unchanged.
    virtual bool add(const QString &service, const QString &account, const QByteArray &value) = 0;
    // Replaces the value of an existing item; false when there is none (nothing is added).
    virtual bool update(const QString &service, const QString &account, const QByteArray &value) = 0;
    // Removes the item; removing an absent item is no error.
    virtual void remove(const QString &service, const QString &account) = 0;
};

} // namespace platform
