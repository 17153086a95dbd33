/*
 * Decodes the account description from JSON in two degrees of strictness. Required members are
 * read first, and a fault in one of them rejects the whole body. Platforms and the feature flag
 * come afterwards and fall back to empty or false instead. The platform names are converted in
 * both directions here, so reading a profile and registering a device use the same texts.
 */
#include "app/account_client/account_profile.h"

#include "app/account_client/json_fields.h"
#include "app/account_client/wire_text.h"

namespace pallimer {
namespace {

constexpr std::string_view kMacRawValue = "mac";
constexpr std::string_view kIOSRawValue = "ios";
constexpr std::string_view kMCPAvailable = "available";

// Strict: one element that is not a string rejects the array, while an empty array is accepted.
std::optional<std::vector<QString>> textArray(const document::JSONValue *value) {
    const auto *array = value ? value->as<document::JSONArray>() : nullptr;
    if (array == nullptr) return std::nullopt;
    std::vector<QString> texts;
    for (const document::JSONValue &element : *array) {
        const auto *text = element.as<std::string_view>();
        if (text == nullptr) return std::nullopt;
        texts.push_back(qText(*text));
    }
    return texts;
}

std::optional<std::vector<AccountProfile::Device>> devicesOf(const document::JSONValue *value) {
    const auto *array = value ? value->as<document::JSONArray>() : nullptr;
    if (array == nullptr) return std::nullopt;
    std::vector<AccountProfile::Device> devices;
    for (const document::JSONValue &element : *array) {
        const auto *object = element.as<document::JSONObject>();
        const auto deviceID = object ? json::text(*object, "device_id") : std::nullopt;
        const document::JSONValue *caller = object ? object->find("caller") : nullptr;
        // An element that is not an object arrives here with no id and a null caller, so this one
        // test covers it as well. "caller" must be a real JSON boolean; a 1 or "true" rejects the
        // list.
        if (!deviceID || caller == nullptr || caller->as<bool>() == nullptr) return std::nullopt;
        devices.push_back({qText(*deviceID), *caller->as<bool>()});
    }
    return devices;
}

// The platforms and whether the service says they are complete, which holds only for a list of
// known names that is not empty, on an account with a device.
void readPlatforms(const document::JSONObject &object, AccountProfile &profile) {
    const document::JSONValue *listed = object.find("platforms");
    const auto *array = listed ? listed->as<document::JSONArray>() : nullptr;
    // Gives the loop an array to refer to when the member is missing or of another type, so that
    // case continues with no names.
    static const document::JSONArray kNoPlatforms;
    std::vector<std::string_view> names;
    for (const document::JSONValue &element : array ? *array : kNoPlatforms) {
        const auto *name = element.as<std::string_view>();
        // Names are collected before the profile is touched, so ["mac", 3] leaves platforms empty
        // instead of holding mac.
        if (name == nullptr) return;  // not an array of strings: no platforms, not complete
        names.push_back(*name);
    }
    bool allKnown = true;
    for (std::string_view name : names) {
        const auto platform = registeredDevicePlatform(name);
        if (platform) profile.platforms.insert(*platform);
        // With ["mac", "tv"], mac is kept but allKnown turns false, so the list can't count as
        // complete. A repeated "mac" is stored once and does no harm.
        allKnown = allKnown && platform.has_value();
    }
    const document::JSONValue *complete = object.find("platforms_complete");
    const bool saysComplete = complete && complete->as<bool>() && *complete->as<bool>();
    profile.platformsComplete = saysComplete && !names.empty() && allKnown && !profile.devices.empty();
}

std::optional<AccountProfile> profileFrom(const document::JSONObject &object) {
    AccountProfile profile;
    const auto userID = json::text(object, "user_id");
    auto identities = textArray(object.find("identities"));
    auto devices = devicesOf(object.find("devices"));
    const document::JSONValue *features = object.find("features");
    const auto *featureObject = features ? features->as<document::JSONObject>() : nullptr;
    // Checked before the optionals are dereferenced below.
    if (!userID || !identities || !devices || featureObject == nullptr) return std::nullopt;
    profile.userID = qText(*userID);
    profile.identities = std::move(*identities);
    profile.devices = std::move(*devices);
    // Must follow the assignment of devices, because readPlatforms looks at profile.devices to
    // decide completeness.
    readPlatforms(object, profile);
    // A missing or non-string member is an empty optional, which is unequal to any text and so
    // gives false.
    profile.experimentalMCPAvailable = json::text(*featureObject, "experimental_mcp") == kMCPAvailable;
    return profile;
}

} // namespace

std::optional<RegisteredDevicePlatform> registeredDevicePlatform(std::string_view rawValue) {
    if (rawValue == kMacRawValue) return RegisteredDevicePlatform::mac;
    if (rawValue == kIOSRawValue) return RegisteredDevicePlatform::ios;
    return std::nullopt;
}

std::string_view rawValue(RegisteredDevicePlatform platform) {
    // Whatever is not mac is written as "ios", so a third platform would need its own branch here
    // and in registeredDevicePlatform.
    return platform == RegisteredDevicePlatform::mac ? kMacRawValue : kIOSRawValue;
}

std::optional<AccountProfile> AccountProfile::decode(QByteArrayView body) {
    return json::decodeObjectBody(std::string_view(body.data(), std::size_t(body.size())), profileFrom);
}

} // namespace pallimer
