/*
 * Parses the bundle's JSON and answers typed reads from it: load passes the file's bytes to
 * fromJson, which keeps the root object that string and boolean look their keys up in.
 */
#include "platform/config/bundle_info.h"

#include <QFile>
#include <QJsonDocument>

namespace platform {

const char *BundleInfoError::what() const noexcept { return "The application's Info.json is missing or invalid."; }

BundleInfo BundleInfo::load(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw BundleInfoError();
    return fromJson(file.readAll());
}

BundleInfo BundleInfo::fromJson(const QByteArray &json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Well-formed JSON with another root, such as the array [1], is refused as well.
    if (error.error != QJsonParseError::NoError || !document.isObject()) throw BundleInfoError();
    return BundleInfo(document.object());
}

std::optional<QString> BundleInfo::string(const QString &key) const {
    const QJsonValue value = values_.value(key);
    // A missing key yields an undefined value, which is no string either, so absence and a wrong
    // type both give nullopt.
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> BundleInfo::boolean(const QString &key) const {
    const QJsonValue value = values_.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

} // namespace platform
