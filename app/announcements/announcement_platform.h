// The platforms an announcement, the feed and the account service know: "mac" and "ios". This
// build runs as mac, the one value that the announcement rules and the device registration share.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pallimer {

enum class AnnouncementPlatform { mac, ios };

inline constexpr std::array<AnnouncementPlatform, 2> kAllAnnouncementPlatforms{AnnouncementPlatform::mac,
                                                                               AnnouncementPlatform::ios};
// The Linux build presents itself as the desktop platform.
inline constexpr AnnouncementPlatform kRunningAnnouncementPlatform = AnnouncementPlatform::mac;

std::string_view rawValue(AnnouncementPlatform platform);
// Exact and case-sensitive; nothing for any other text.
std::optional<AnnouncementPlatform> announcementPlatformFromRaw(std::string_view raw);

}  // namespace pallimer
