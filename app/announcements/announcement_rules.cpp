// The three rules that decide whether a record suits the current user, moment and version.
#include <algorithm>

#include "app/announcements/announcement.h"
#include "app/announcements/announcement_version.h"

namespace pallimer {

// Uncertain facts count against a match: signedOut needs signedOutIsKnown and signedIn needs a
// fresh profile. missingPlatform also needs a complete platform list, since a platform absent from
// a partial list may still be registered.
bool Announcement::Audience::matches(const AnnouncementAudienceContext& context) const {
  switch (kind) {
    case Kind::all: return true;
    case Kind::signedOut: return !context.signedIn && context.signedOutIsKnown;
    case Kind::signedIn: return context.signedIn && context.profileIsFresh;
    case Kind::missingPlatform:
      return context.signedIn && context.profileIsFresh && context.platformsComplete && platform &&
             !context.registeredPlatforms.contains(*platform);
  }
  return false;
}

bool Announcement::isFor(AnnouncementPlatform platform) const {
  return std::find(platforms.begin(), platforms.end(), platform) != platforms.end();
}

// The start is inclusive and the end exclusive: a window from 10:00 to 11:00 holds at 10:00:00 and
// no longer at 11:00:00. A missing bound leaves its side open.
bool Announcement::isWithinWindow(AnnouncementMoment now) const {
  if (startsAt) {
    if (const auto start = date(*startsAt); start && now < *start) return false;
  }
  if (endsAt) {
    if (const auto end = date(*endsAt); end && !(now < *end)) return false;
  }
  return true;
}

// The lower bound is inclusive and the upper exclusive: with 1.2 and 2.0, a running 1.2.0 suits
// and 2.0 does not. An unknown or unparsable running version suits only records without bounds.
bool Announcement::suitsVersion(const std::optional<std::string>& version) const {
  if (!minVersion && !maxVersion) return true;
  const std::optional<AnnouncementVersion> running = version ? AnnouncementVersion::parse(*version) : std::nullopt;
  if (!running) return false;
  if (minVersion) {
    if (const auto lowest = AnnouncementVersion::parse(*minVersion); lowest && *running < *lowest) return false;
  }
  if (maxVersion) {
    if (const auto highest = AnnouncementVersion::parse(*maxVersion); highest && !(*running < *highest)) return false;
  }
  return true;
}

}  // namespace pallimer
