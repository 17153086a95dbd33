/*
 * Maps the keychain operations onto libsecret's synchronous calls and turns a reported GError into
 * a KeychainError. add and update call read to learn whether the item exists and let store run
 * only if the answer fits, holding both writer locks throughout.
 */
#include <libsecret/secret.h>  // first: GLib's headers clash with Qt's keyword macros

#include "platform/keychain/secret_service_keychain.h"

#include <memory>

#include "platform/files/file_lock.h"

namespace platform {
namespace {

// The attribute names must match those passed to the look-up, store and clear calls below. With
// SECRET_SCHEMA_NONE libsecret also matches the schema name, so renaming it would hide items
// already stored.
const SecretSchema itemSchema = {
    "com.glimmerfold.Pallimer.Item",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Owns the GError that a libsecret call may write through its address, and frees it also when
// throwIfSet throws.
struct ErrorSlot {
    GError *error = nullptr;
    ~ErrorSlot() {
        if (error) g_error_free(error);
    }
    void throwIfSet() const {
        if (error) throw KeychainError(error->code, QString::fromUtf8(error->message));
    }
};

using Value = std::unique_ptr<SecretValue, decltype(&secret_value_unref)>;

} // namespace

SecretServiceKeychain::SecretServiceKeychain(QString label, QString lockFilePath)
    : label_(std::move(label)), lockFilePath_(std::move(lockFilePath)) {}

std::optional<QByteArray> SecretServiceKeychain::read(const QString &service, const QString &account) {
    ErrorSlot slot;
    // The toUtf8() temporaries live until the end of this full expression, so their raw pointers
    // hold for the call; the last nullptr ends the attribute list.
    Value value(secret_password_lookup_binary_sync(&itemSchema, nullptr, &slot.error, "service",
                                                   service.toUtf8().constData(), "account",
                                                   account.toUtf8().constData(), nullptr),
                secret_value_unref);
    // A null value can mean failure or no such item, so the error is checked before absence is
    // reported.
    slot.throwIfSet();
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    // Copied with its length, since the buffer belongs to value and may contain zero bytes.
    return QByteArray(bytes, qsizetype(length));
}

bool SecretServiceKeychain::add(const QString &service, const QString &account, const QByteArray &value) {
    std::lock_guard inProcess(writers_);
    // Taken after the mutex, in the same order as in update; read takes neither lock, so calling
    // it here cannot deadlock.
    ExclusiveFileLock acrossProcesses(lockFilePath_);
    if (read(service, account)) return false;
    store(service, account, value);
    return true;
}

bool SecretServiceKeychain::update(const QString &service, const QString &account, const QByteArray &value) {
    std::lock_guard inProcess(writers_);
    ExclusiveFileLock acrossProcesses(lockFilePath_);
    if (!read(service, account)) return false;
    store(service, account, value);
    return true;
}

void SecretServiceKeychain::remove(const QString &service, const QString &account) {
    ErrorSlot slot;
    // The Boolean result is ignored because it is also false when nothing matched, which is no
    // error here.
    secret_password_clear_sync(&itemSchema, nullptr, &slot.error, "service", service.toUtf8().constData(), "account",
                               account.toUtf8().constData(), nullptr);
    slot.throwIfSet();
}

// Replaces an item with the same attributes, which the callers have just looked up under the lock.
void SecretServiceKeychain::store(const QString &service, const QString &account, const QByteArray &value) {
    // The explicit size keeps zero bytes inside the value; -1 would make libsecret measure it as a
    // C string.
    Value secret(secret_value_new(value.constData(), value.size(), "application/octet-stream"), secret_value_unref);
    ErrorSlot slot;
    secret_password_store_binary_sync(&itemSchema, SECRET_COLLECTION_DEFAULT, label_.toUtf8().constData(),
                                      secret.get(), nullptr, &slot.error, "service", service.toUtf8().constData(),
                                      "account", account.toUtf8().constData(), nullptr);
    slot.throwIfSet();
}

} // namespace platform
