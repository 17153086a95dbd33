/*
 * Chooses the item to present unasked, from the bundled feed, the fetched feed and the release
 * state. The pending release is tried first, and only when it yields nothing are the fetched
 * records walked in order. Both paths end in the same suitability test, so platform, time window,
 * version and audience bind either source. The functions keep no state and change none, so a
 * caller can repeat them on every pass.
 */
#include "app/announcements/announcement_eligibility.h"

#include <algorithm>

#include "app/announcements/announcement_version.h"

namespace pallimer::AnnouncementEligibility {
namespace {

bool suits(const Announcement& item, AnnouncementPlatform platform, const std::optional<std::string>& version,
           AnnouncementMoment now, const AnnouncementAudienceContext& audience) {
  return item.isFor(platform) && item.isWithinWindow(now) && item.suitsVersion(version) &&
         item.audience.matches(audience);
}

bool isBundledID(const AnnouncementFeed& bundled, const std::string& id) {
  return std::any_of(bundled.records.begin(), bundled.records.end(),
                     [&](const Announcement& record) { return record.id == id; });
}

}  // namespace

std::optional<Announcement> pendingRelease(const AnnouncementFeed& bundled, const AnnouncementReleaseState& state,
                                           AnnouncementPlatform platform, const std::optional<std::string>& version,
                                           AnnouncementMoment now, const AnnouncementAudienceContext& audience) {
  // The version as passed: a preview build's suffix makes it fail here.
  if (!version || !AnnouncementVersion::parse(*version)) return std::nullopt;
  std::optional<Announcement> release = bundled.currentRelease(platform, version);
  // The release state must name this very release as pending, and a release already seen is
  // refused even if still pending.
  if (!release || state.pendingReleaseID() != release->id || state.seen().contains(release->id)) return std::nullopt;
  if (!suits(*release, platform, version, now, audience)) return std::nullopt;
  return release;
}

std::optional<Announcement> automatic(const AnnouncementFeed& bundled, const std::optional<AnnouncementFeed>& remote,
                                      const AnnouncementReleaseState& state, AnnouncementPlatform platform,
                                      const std::optional<std::string>& version, AnnouncementMoment now,
                                      const AnnouncementAudienceContext& audience) {
  if (auto release = pendingRelease(bundled, state, platform, version, now, audience)) return release;
  // Before a feed has been fetched, only the pending release can be chosen.
  if (!remote) return std::nullopt;
  for (const Announcement& record : remote->records) {
    if (record.kind != Announcement::Kind::announcement || state.seen().contains(record.id) ||
        isBundledID(bundled, record.id)) {
      continue;
    }
    // The first match wins: if records 2 and 5 both suit, 5 is not chosen until 2 is seen or stops
    // suiting.
    if (suits(record, platform, version, now, audience)) return record;
  }
  return std::nullopt;
}

}  // namespace pallimer::AnnouncementEligibility
