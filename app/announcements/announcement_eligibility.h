// The automatic choice: which item, if any, appears now without the user having asked. The pending
// release notes of the running version come first; otherwise the first suitable announcement of the
// fetched feed. Release notes of the fetched feed, announcements of the application's own feed, and
// fetched records that share an id with any record of the application's own feed are never chosen.
#pragma once

#include <optional>
#include <string>

#include "app/announcements/announcement_feed.h"
#include "app/announcements/announcement_release_state.h"

namespace pallimer::AnnouncementEligibility {

// The running version's release notes from the application's own feed while they are pending and
// unseen and suit the platform, moment, version and audience; the version must parse as passed.
std::optional<Announcement> pendingRelease(const AnnouncementFeed& bundled, const AnnouncementReleaseState& state,
                                           AnnouncementPlatform platform, const std::optional<std::string>& version,
                                           AnnouncementMoment now, const AnnouncementAudienceContext& audience);

std::optional<Announcement> automatic(const AnnouncementFeed& bundled, const std::optional<AnnouncementFeed>& remote,
                                      const AnnouncementReleaseState& state, AnnouncementPlatform platform,
                                      const std::optional<std::string>& version, AnnouncementMoment now,
                                      const AnnouncementAudienceContext& audience);

}  // namespace pallimer::AnnouncementEligibility
