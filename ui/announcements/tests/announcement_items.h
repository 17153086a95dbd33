// Announcements for the sheet and host tests: the release notes of the version the tests run, with
// a call to action unless said otherwise.
#pragma once

#include <optional>
#include <string>

#include "app/announcements/announcement.h"
#include "app/announcements/announcement_platform.h"

namespace pallimer::testing {

inline constexpr char kRunningVersion[] = "1.3";
inline constexpr char kCTAURL[] = "https://pallimer.example/whats-new";

inline Announcement releaseNotesItem(std::optional<Announcement::CTA> cta = Announcement::CTA{"Read more", kCTAURL}) {
  Announcement item;
  item.id = "notes-1.3";
  item.kind = Announcement::Kind::releaseNotes;
  item.platforms = {kRunningAnnouncementPlatform};
  item.title = "What's new in 1.3";
  item.body = "Faster search.";
  item.releaseVersion = kRunningVersion;
  item.cta = std::move(cta);
  return item;
}

}  // namespace pallimer::testing
