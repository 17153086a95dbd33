/*
 * Checks how the release state turns the running version and its release notes into a highest
 * version, a pending release id and a set of seen ids, and what it leaves in the defaults. Tests
 * plant JSON under the state's key, open a state on it, call observe or acknowledge and compare
 * the outcome. Several then open a second state on the same defaults, which shows what was
 * persisted rather than what the first one holds in memory.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/announcements/announcement_release_state.h"
#include "platform/settings/user_defaults.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using Acknowledgement = AnnouncementReleaseState::Acknowledgement;

Announcement releaseNotes(const std::string& id, const std::string& version) {
  Announcement item;
  item.id = id;
  item.kind = Announcement::Kind::releaseNotes;
  item.releaseVersion = version;
  return item;
}

// The kind keeps its default and no version is set, which the state does not treat as release
// notes.
Announcement announcement(const std::string& id) {
  Announcement item;
  item.id = id;
  return item;
}

class ReleaseStateTest : public ::testing::Test {
 protected:
  ReleaseStateTest() {
    platform::testing::coreApplication();
    // Counts changes to the defaults, including those a test makes itself, so tests set the
    // counter to zero after planting their data.
    QObject::connect(&defaults, &platform::UserDefaults::changed, [this](const QString&) { ++writes; });
  }

  // Each call builds a new state from whatever is stored at that moment, under the same identifier
  // and profile.
  AnnouncementReleaseState open() { return AnnouncementReleaseState(defaults, "com.glimmerfold.Pallimer", "regular"); }
  QByteArray stored() { return defaults.data(open().key()).value_or(QByteArray()); }
  void store(const QByteArray& json) { defaults.setData(open().key(), json); }

  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath("defaults.ini")};
  int writes = 0;
};

TEST_F(ReleaseStateTest, KeysAreLengthPrefixedPerIdentifierAndProfile) {
  // The numbers are lengths: com.glimmerfold.Pallimer has 3 + 1 + 11 + 1 + 8 = 24 characters and
  // regular has 7.
  EXPECT_EQ(AnnouncementReleaseState::keyFor("com.glimmerfold.Pallimer", "regular"),
            "announcements.v1.24:com.glimmerfold.Pallimer.7:regular");
  // The length counts UTF-8 bytes, not characters: the accented letter is one character but two
  // bytes.
  EXPECT_EQ(AnnouncementReleaseState::keyFor("\u00e9", "p"), "announcements.v1.2:\u00e9.1:p");
  // Without the lengths these pairs would share a key.
  EXPECT_NE(AnnouncementReleaseState::keyFor("a.1:b", "c"), AnnouncementReleaseState::keyFor("a", "b.1:c"));
  EXPECT_NE(AnnouncementReleaseState::keyFor("app", "regular"), AnnouncementReleaseState::keyFor("app", "preview"));
  EXPECT_NE(AnnouncementReleaseState::keyFor("app.one", "regular"), AnnouncementReleaseState::keyFor("app.two", "regular"));

  AnnouncementReleaseState regular(defaults, "app", "regular");
  regular.acknowledge(announcement("seen-here"), Acknowledgement::dismissed);
  AnnouncementReleaseState other(defaults, "app", "preview");
  EXPECT_TRUE(other.seen().empty());
  // A new state is opened here, so the id must have come from the defaults and not from the object
  // that acknowledged it.
  EXPECT_TRUE(AnnouncementReleaseState(defaults, "app", "regular").seen().contains("seen-here"));
}

TEST_F(ReleaseStateTest, FirstLaunchRecordsTheVersionAndPresentsOnlyWhenAsked) {
  {
    auto state = open();
    state.observe("1.3", releaseNotes("notes-1.3", "1.3"), false);
    EXPECT_EQ(state.highestVersion(), "1.3");
    EXPECT_EQ(state.pendingReleaseID(), std::nullopt);
  }
  // With the record gone, the next observe is a first launch again, this time with presenting
  // asked for.
  defaults.remove(open().key());
  {
    auto state = open();
    state.observe("1.3", releaseNotes("notes-1.3", "1.3"), true);
    EXPECT_EQ(state.pendingReleaseID(), "notes-1.3");
  }
  // A record without a highest version still counts as a first launch, but its seen ids are kept
  // and win over the request to present.
  store(R"({"seen":["notes-1.3"]})");
  {
    auto state = open();
    state.observe("1.3", releaseNotes("notes-1.3", "1.3"), true);
    EXPECT_EQ(state.pendingReleaseID(), std::nullopt) << "already seen";
  }
}

TEST_F(ReleaseStateTest, AnUpgradeMakesItsReleaseNotesPending) {
  struct Case {
    const char* name;
    std::optional<Announcement> release;
    std::string stored;
    std::optional<std::string> pending;
  };
  // The first case shows that 1.3.0 and 1.3 are the same version. In the last one the stored
  // version cannot be read, so observe takes the first-launch path; with presenting not asked for,
  // the matching notes do not become pending and the old pending id is dropped.
  const Case cases[] = {
      {"release version 1.3.0", releaseNotes("notes-1.3", "1.3.0"), R"({"highestVersion":"1.2","seen":[]})",
       "notes-1.3"},
      {"already seen", releaseNotes("notes-1.3", "1.3"), R"({"highestVersion":"1.2","seen":["notes-1.3"]})",
       std::nullopt},
      {"no release notes clear the old pending id", std::nullopt,
       R"({"highestVersion":"1.2","pendingReleaseID":"notes-1.2","seen":[]})", std::nullopt},
      {"notes of another version", releaseNotes("notes-1.4", "1.4"), R"({"highestVersion":"1.2","seen":[]})",
       std::nullopt},
      {"an announcement is no release", announcement("news"), R"({"highestVersion":"1.2","seen":[]})", std::nullopt},
      {"a damaged version is a first launch", releaseNotes("notes-1.3", "1.3"),
       R"({"highestVersion":"one","pendingReleaseID":"old","seen":[]})", std::nullopt},
  };
  for (const Case& c : cases) {
    store(QByteArray::fromStdString(c.stored));
    auto state = open();
    // The flag is false in every case, so notes that become pending do so because of the upgrade
    // alone.
    state.observe("1.3", c.release, false);
    EXPECT_EQ(state.highestVersion(), "1.3") << c.name;
    EXPECT_EQ(state.pendingReleaseID(), c.pending) << c.name;
    EXPECT_EQ(open().pendingReleaseID(), c.pending) << c.name << ": stored";
  }
}

TEST_F(ReleaseStateTest, TheSameOrAnOlderVersionOrNoneWritesNothing) {
  const QByteArray before = R"({"highestVersion":"1.3","pendingReleaseID":"notes-1.3","seen":["x"]})";
  // Against a stored 1.3 these are an older version, an equal one written with a trailing zero, no
  // version, and a text that does not count as a version even though it begins with a higher
  // number.
  for (const std::optional<std::string>& version :
       {std::optional<std::string>("1.2"), std::optional<std::string>("1.3.0"), std::optional<std::string>(),
        std::optional<std::string>("1.4 Preview")}) {
    store(before);
    writes = 0;
    auto state = open();
    // Presenting is asked for and notes are supplied, yet neither may disturb the pending id
    // already stored.
    state.observe(version, releaseNotes("notes-1.2", "1.2"), true);
    EXPECT_EQ(writes, 0) << version.value_or("(none)");
    EXPECT_EQ(state.highestVersion(), "1.3");
    EXPECT_EQ(state.pendingReleaseID(), "notes-1.3");
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(ReleaseStateTest, AcknowledgingMarksSeenAndClearsOnlyTheItemsOwnPendingID) {
  store(R"({"highestVersion":"1.3","pendingReleaseID":"notes-1.3","seen":[]})");
  auto state = open();
  // This item is not the pending one, so it joins the seen ids and the pending id stays.
  state.acknowledge(announcement("news"), Acknowledgement::callToAction);
  EXPECT_EQ(state.pendingReleaseID(), "notes-1.3");
  EXPECT_TRUE(state.seen().contains("news"));
  state.acknowledge(releaseNotes("notes-1.3", "1.3"), Acknowledgement::dismissed);
  EXPECT_EQ(state.pendingReleaseID(), std::nullopt);
  writes = 0;
  // The item is already in the seen set, so the content does not change, but the record is still
  // written once.
  state.acknowledge(announcement("news"), Acknowledgement::dismissed);
  EXPECT_EQ(writes, 1) << "always written";

  const auto reopened = open();
  EXPECT_EQ(reopened.highestVersion(), "1.3");
  EXPECT_EQ(reopened.pendingReleaseID(), std::nullopt);
  EXPECT_EQ(reopened.seen(), (std::set<std::string>{"news", "notes-1.3"}));
  // The exact text fixes the format: seen ids are in sorted order, and a missing pending id is
  // left out instead of written as null.
  EXPECT_EQ(stored(), R"({"highestVersion":"1.3","seen":["news","notes-1.3"]})");
}

TEST_F(ReleaseStateTest, UnreadableDataIsNoStoredValueAndStaysUntilTheNextWrite) {
  // One wrong part discards the whole record: in the second case the version is a number, in the
  // third a seen id is.
  const QByteArray cases[] = {
      R"({"highestVersion":"1.2"})",  // no "seen"
      R"({"highestVersion":1.2,"seen":[]})",
      R"({"seen":[1]})",
      R"({"seen":"x"})",
      "not json",
      "[]",
  };
  for (const QByteArray& damaged : cases) {
    store(damaged);
    writes = 0;
    auto state = open();
    EXPECT_EQ(state.highestVersion(), std::nullopt) << damaged.constData();
    EXPECT_TRUE(state.seen().empty());
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(stored(), damaged);
    // Nothing readable is stored, so this is a first launch, and its write replaces the damaged
    // bytes with a complete record that has an empty seen list.
    state.observe("1.3", std::nullopt, false);
    EXPECT_EQ(stored(), R"({"highestVersion":"1.3","seen":[]})");
  }
  store(R"({"highestVersion":null,"pendingReleaseID":null,"seen":["a"],"extra":true})");
  EXPECT_TRUE(open().seen().contains("a")) << "nulls are absent and other keys ignored";
}

}  // namespace
}  // namespace pallimer
