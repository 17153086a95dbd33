// The account as the account API describes it (GET "v1/account"), and the values of the calls
// beside it:
//
//   {"user_id": text, "identities": [text], "devices": [{"device_id": text, "caller": bool}],
//    "features": {"experimental_mcp": text}, "platforms": [text], "platforms_complete": bool}
//
// "user_id", "identities", "devices" and "features" are required. The rest is read leniently:
// "experimental_mcp" is true only for exactly "available"; "platforms" counts only as an array of
// strings (else empty), keeping "mac" and "ios" and skipping others; "platforms_complete" holds
// only when true, "platforms" lists at least one string, every one of them known, and at least
// one device is bound. Unknown members are ignored at both levels.
#pragma once

#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <QByteArrayView>
#include <QString>

namespace pallimer {

// The two platforms the service knows; made from a text only on an exact match.
enum class RegisteredDevicePlatform { mac, ios };

std::optional<RegisteredDevicePlatform> registeredDevicePlatform(std::string_view rawValue);
std::string_view rawValue(RegisteredDevicePlatform platform);

// What an accepted deletion means: 202 accepted (finished later), 204 completed.
enum class AccountDeletionResult { accepted, completed };

struct AccountProfile {
    struct Device {
        QString deviceID;
        bool caller = false;  // the entry of the device making the request
        friend bool operator==(const Device &, const Device &) = default;
    };

    QString userID;
    std::vector<QString> identities;
    std::vector<Device> devices;
    bool experimentalMCPAvailable = false;
    std::set<RegisteredDevicePlatform> platforms;
    bool platformsComplete = false;

    // Nothing for a body that is no JSON object or lacks a required member.
    static std::optional<AccountProfile> decode(QByteArrayView body);
};

} // namespace pallimer
