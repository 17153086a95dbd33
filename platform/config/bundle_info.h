#pragma once
// The application's bundle configuration: one JSON object compiled into the application as the
// resource ":/Info.json", under the same keys a property list would hold (PallimerAPIURL,
// PallimerAccountFeatures, CFBundleIdentifier, ...). Typed reads never convert between types: a
// key holding the text "true" is not a Boolean.
#include <exception>
#include <optional>
#include <utility>

#include <QJsonObject>
#include <QString>

namespace platform {

class BundleInfoError : public std::exception {
public:
    const char *what() const noexcept override;
};

class BundleInfo {
public:
    static constexpr const char *resourcePath = ":/Info.json";

    // Reads the JSON object at path (a resource or a file); BundleInfoError when it is missing or
    // is not one JSON object.
    static BundleInfo load(const QString &path = resourcePath);
    static BundleInfo fromJson(const QByteArray &json);
    // Values already read, as the application hands them to what it builds.
    static BundleInfo fromValues(QJsonObject values) { return BundleInfo(std::move(values)); }

    std::optional<QString> string(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    // Every key with its value, for readers that validate structured values themselves.
    const QJsonObject &values() const { return values_; }

private:
    explicit BundleInfo(QJsonObject values) : values_(std::move(values)) {}
    QJsonObject values_;
};

} // namespace platform
