#include <gtest/gtest.h>

#include "app/announcements/announcement.h"

namespace pallimer {
namespace {

using Kind = Announcement::Audience::Kind;

AnnouncementMoment at(const char* text) { return *Announcement::date(text); }

TEST(AnnouncementAudience, MatchesOnlyEstablishedFacts) {
  const AnnouncementAudienceContext unknown{};
  AnnouncementAudienceContext signedOut;
  signedOut.signedOutIsKnown = true;
  AnnouncementAudienceContext macOnly;
  macOnly.signedIn = true;
  macOnly.registeredPlatforms = {AnnouncementPlatform::mac};
  macOnly.platformsComplete = true;
  macOnly.profileIsFresh = true;
  AnnouncementAudienceContext staleProfile = macOnly;
  staleProfile.profileIsFresh = false;
  AnnouncementAudienceContext incomplete = macOnly;
  incomplete.platformsComplete = false;
  incomplete.registeredPlatforms = {};
  struct Case {
    const char* name;
    Announcement::Audience audience;
    AnnouncementAudienceContext context;
    bool matches;
  };
  const Case cases[] = {
      {"all, nothing known", {Kind::all, std::nullopt}, unknown, true},
      {"signed out, still open", {Kind::signedOut, std::nullopt}, unknown, false},
      {"signed out, known", {Kind::signedOut, std::nullopt}, signedOut, true},
      {"signed out, but signed in", {Kind::signedOut, std::nullopt}, macOnly, false},
      {"signed in, fresh", {Kind::signedIn, std::nullopt}, macOnly, true},
      {"signed in, stale profile", {Kind::signedIn, std::nullopt}, staleProfile, false},
      {"lacking ios, has only mac", {Kind::missingPlatform, AnnouncementPlatform::ios}, macOnly, true},
      {"lacking mac, has mac", {Kind::missingPlatform, AnnouncementPlatform::mac}, macOnly, false},
      {"lacking ios, platforms incomplete", {Kind::missingPlatform, AnnouncementPlatform::ios}, incomplete, false},
      {"lacking ios, stale profile", {Kind::missingPlatform, AnnouncementPlatform::ios}, staleProfile, false},
      {"lacking ios, signed out", {Kind::missingPlatform, AnnouncementPlatform::ios}, signedOut, false},
      {"lacking nothing named", {Kind::missingPlatform, std::nullopt}, macOnly, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.audience.matches(c.context), c.matches) << c.name;
}

TEST(AnnouncementWindow, StartsInclusiveEndsExclusive) {
  Announcement item;
  item.startsAt = "2025-01-01T10:00:00.5Z";
  item.endsAt = "2025-01-02T00:00:00Z";
  EXPECT_FALSE(item.isWithinWindow(at("2025-01-01T10:00:00.499999999Z")));
  EXPECT_TRUE(item.isWithinWindow(at("2025-01-01T10:00:00.5Z")));
  EXPECT_TRUE(item.isWithinWindow(at("2025-01-01T23:59:59.999999999Z")));
  EXPECT_FALSE(item.isWithinWindow(at("2025-01-02T00:00:00Z")));

  Announcement unlimited;
  unlimited.startsAt = "soon";  // a moment that is not accepted sets no limit
  unlimited.endsAt = "2025-02-30T00:00:00Z";
  EXPECT_TRUE(unlimited.isWithinWindow(at("0001-01-01T00:00:00Z")));
  EXPECT_TRUE(unlimited.isWithinWindow(at("9999-12-31T23:59:59Z")));
}

TEST(AnnouncementVersionRange, BoundsNeedAPlainRunningVersion) {
  Announcement unbounded;
  Announcement bounded;
  bounded.minVersion = "1.2";
  bounded.maxVersion = "2.0";
  Announcement brokenBound;
  brokenBound.maxVersion = "two";
  struct Case {
    const Announcement& item;
    std::optional<std::string> version;
    bool suits;
  };
  const Case cases[] = {
      {unbounded, std::nullopt, true},
      {unbounded, "3.1 Preview", true},
      {bounded, "1.2", true},
      {bounded, "1.2.0", true},
      {bounded, "1.10", true},
      {bounded, "1.1.9", false},
      {bounded, "2", false},
      {bounded, "1.5 Preview", false},
      {bounded, std::nullopt, false},
      {brokenBound, "100", true},
      {brokenBound, "1.5 Preview", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.item.suitsVersion(c.version), c.suits) << c.version.value_or("(none)");
}

}  // namespace
}  // namespace pallimer
