/*
 * Keeps preferences in an INI-format QSettings and reads each back as the type the caller asks
 * for, giving nothing when the stored value does not fit. The typed setters all go through store,
 * which emits changed only after the setting is written, so a slot that reads the key at once sees
 * the new value.
 */
#include "platform/settings/user_defaults.h"

namespace platform {

UserDefaults::UserDefaults(const QString &path, QObject *parent)
    : QObject(parent), settings_(path, QSettings::IniFormat) {}

// The INI file keeps every scalar as text, so reads convert and refuse what does not convert.
std::optional<bool> UserDefaults::boolean(const QString &key) const {
    const QVariant value = settings_.value(key);
    if (!value.isValid()) return std::nullopt;
    const QString text = value.toString();
    // Only the exact lower-case words count, the text a stored bool converts to; "1" or "True"
    // reads as nothing.
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    return std::nullopt;
}

std::optional<double> UserDefaults::number(const QString &key) const {
    const QVariant value = settings_.value(key);
    bool ok = false;
    // An absent key gives an invalid QVariant, whose conversion fails too, so ok covers both
    // absence and text such as "abc".
    const double number = value.toDouble(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

std::optional<QString> UserDefaults::string(const QString &key) const {
    const QVariant value = settings_.value(key);
    // QSettings marks byte arrays in the INI file and restores them as QByteArray, so the type
    // still tells data from text after a reload.
    if (!value.isValid() || value.typeId() == QMetaType::QByteArray) return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const {
    const QVariant value = settings_.value(key);
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    return value.toByteArray();
}

void UserDefaults::setBoolean(const QString &key, bool value) { store(key, value); }
void UserDefaults::setNumber(const QString &key, double value) { store(key, value); }
void UserDefaults::setString(const QString &key, const QString &value) { store(key, value); }
void UserDefaults::setData(const QString &key, const QByteArray &value) { store(key, value); }

void UserDefaults::remove(const QString &key) {
    settings_.remove(key);
    emit changed(key);
}

void UserDefaults::flush() { settings_.sync(); }

void UserDefaults::store(const QString &key, const QVariant &value) {
    settings_.setValue(key, value);
    emit changed(key);
}

} // namespace platform

#include "moc_user_defaults.cpp"
