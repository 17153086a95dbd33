// The facts about the current user against which an announcement's audience is matched. The
// account settings model gathers them from the account session; the announcement rules only read
// them.
#pragma once

#include <optional>
#include <set>

#include <QUuid>

#include "app/announcements/announcement_platform.h"

namespace pallimer {

struct AnnouncementAudienceContext {
  bool signedIn = false;
  // It is established that no account is signed in (false while that is still open).
  bool signedOutIsKnown = false;
  // The platforms on which the signed-in account has devices.
  std::set<AnnouncementPlatform> registeredPlatforms;
  bool platformsComplete = false;
  // The account profile behind these facts is current.
  bool profileIsFresh = false;
  // The account evidence these facts were made from, to tell whether they are still current; the
  // audience rule does not read it.
  std::optional<QUuid> evidenceRevision;

  bool operator==(const AnnouncementAudienceContext&) const = default;
};

}  // namespace pallimer
