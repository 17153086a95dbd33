/*
 * Maps each platform to its raw text and back; the reverse search compares against rawValue(), so
 * the switch is the only place that holds the texts.
 */
#include "app/announcements/announcement_platform.h"

namespace pallimer {

std::string_view rawValue(AnnouncementPlatform platform) {
  switch (platform) {
    case AnnouncementPlatform::mac: return "mac";
    case AnnouncementPlatform::ios: return "ios";
  }
  return {};
}

std::optional<AnnouncementPlatform> announcementPlatformFromRaw(std::string_view raw) {
  for (AnnouncementPlatform platform : kAllAnnouncementPlatforms) {
    if (rawValue(platform) == raw) return platform;
  }
  return std::nullopt;
}

}  // namespace pallimer
