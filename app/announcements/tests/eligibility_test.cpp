#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/announcements/announcement_eligibility.h"
#include "app/announcements/tests/feed_fixtures.h"
#include "platform/settings/user_defaults.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using testing::feedJSON;
using testing::RecordJSON;

const AnnouncementAudienceContext kAnyone{};

AnnouncementAudienceContext signedInWithFreshProfile() {
  AnnouncementAudienceContext context;
  context.signedIn = true;
  context.profileIsFresh = true;
  return context;
}

class EligibilityTest : public ::testing::Test {
 protected:
  EligibilityTest() { platform::testing::coreApplication(); }

  // A release state holding this stored JSON.
  AnnouncementReleaseState state(const std::string& json) {
    const QString key = AnnouncementReleaseState::keyFor("app", "regular");
    defaults.setData(key, QByteArray::fromStdString(json));
    return AnnouncementReleaseState(defaults, "app", "regular");
  }

  std::optional<std::string> chosen(const AnnouncementFeed& bundled, const std::optional<AnnouncementFeed>& remote,
                                    const AnnouncementReleaseState& releaseState,
                                    const std::optional<std::string>& version = "1.3",
                                    const char* now = "2025-06-01T12:00:00Z",
                                    const AnnouncementAudienceContext& audience = kAnyone) {
    const auto item = AnnouncementEligibility::automatic(bundled, remote, releaseState, AnnouncementPlatform::mac,
                                                         version, *Announcement::date(now), audience);
    return item ? std::optional(item->id) : std::nullopt;
  }

  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath("defaults.ini")};
  const AnnouncementFeed bundled = AnnouncementFeed::decode(feedJSON({
      RecordJSON::releaseNotes("notes-1.3", "1.3"),
      RecordJSON::releaseNotes("notes-1.2", "1.2"),
      RecordJSON("bundled-news"),
  }));
};

TEST_F(EligibilityTest, PendingReleaseNotesComeFirst) {
  const auto remote = AnnouncementFeed::decode(feedJSON({RecordJSON("news")}));
  EXPECT_EQ(chosen(bundled, remote, state(R"({"pendingReleaseID":"notes-1.3","seen":[]})")), "notes-1.3");
  EXPECT_EQ(chosen(bundled, remote, state(R"({"pendingReleaseID":"notes-1.3","seen":["notes-1.3"]})")), "news");
  EXPECT_EQ(chosen(bundled, remote, state(R"({"pendingReleaseID":"notes-1.2","seen":[]})")), "news")
      << "pending notes of another version";
  EXPECT_EQ(chosen(bundled, remote, state(R"({"pendingReleaseID":"notes-1.3","seen":[]})"), "1.3 Preview"), "news")
      << "a preview build's version never yields the pending notes here";
  EXPECT_EQ(chosen(bundled, std::nullopt, state(R"({"seen":[]})")), std::nullopt);
  EXPECT_EQ(chosen(bundled, std::nullopt, state(R"({"pendingReleaseID":"notes-1.3","seen":[]})")), "notes-1.3");
}

TEST_F(EligibilityTest, PendingReleaseNotesObeyTheirOwnRules) {
  const auto limited = AnnouncementFeed::decode(feedJSON({
      RecordJSON::releaseNotes("notes-1.3", "1.3").withText("ends_at", "2025-06-01T12:00:00Z"),
  }));
  const auto signedInOnly = AnnouncementFeed::decode(feedJSON({
      RecordJSON::releaseNotes("notes-1.3", "1.3").with("audience", R"({"kind":"signed_in"})"),
  }));
  const auto pending = state(R"({"pendingReleaseID":"notes-1.3","seen":[]})");
  EXPECT_EQ(chosen(limited, std::nullopt, pending), std::nullopt);
  EXPECT_EQ(chosen(limited, std::nullopt, pending, "1.3", "2025-06-01T11:59:59.999Z"), "notes-1.3");
  EXPECT_EQ(chosen(signedInOnly, std::nullopt, pending), std::nullopt);
  EXPECT_EQ(chosen(signedInOnly, std::nullopt, pending, "1.3", "2025-06-01T12:00:00Z",
                   signedInWithFreshProfile()),
            "notes-1.3");
}

TEST_F(EligibilityTest, FetchedAnnouncementsInOrderWhenSuitable) {
  const auto remote = AnnouncementFeed::decode(feedJSON({
      RecordJSON::releaseNotes("remote-notes", "1.3"),
      RecordJSON("notes-1.2"),
      RecordJSON("bundled-news"),
      RecordJSON("seen-news"),
      RecordJSON("ios-news").with("platforms", R"(["ios"])"),
      RecordJSON("ended").withText("ends_at", "2025-06-01T12:00:00Z"),
      RecordJSON("too-new").withText("min_version", "1.4"),
      RecordJSON("members").with("audience", R"({"kind":"signed_in"})"),
      RecordJSON("starting").withText("starts_at", "2025-06-01T12:00:00Z"),
      RecordJSON("later"),
  }));
  const auto releaseState = state(R"({"seen":["seen-news"]})");
  EXPECT_EQ(chosen(bundled, remote, releaseState), "starting");
  EXPECT_EQ(chosen(bundled, remote, releaseState, "1.3", "2025-06-01T11:59:59Z"), "ended");
  EXPECT_EQ(chosen(bundled, remote, releaseState, "1.4"), "too-new");
  EXPECT_EQ(chosen(bundled, remote, releaseState, "1.4 Preview"), "starting") << "a preview version fails every bound";
  EXPECT_EQ(chosen(bundled, remote, releaseState, "1.3", "2025-06-01T12:00:00Z",
                   signedInWithFreshProfile()),
            "members");
}

}  // namespace
}  // namespace pallimer
