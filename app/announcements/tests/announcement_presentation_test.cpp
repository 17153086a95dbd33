// The item on screen: the show request, the user's response and what is recorded of it, account
// changes while it shows, and manual requests for the release notes.
#include "app/announcements/tests/coordinator_fixture.h"

namespace pallimer::testing {
namespace {

using AnnouncementPresentationTest = CoordinatorFixture;

const AnalyticsAnnouncementID kNotesID("notes-1.3");

TEST_F(AnnouncementPresentationTest, AFailedShowLeavesNothingPresentedAndRecordsNothing) {
  upgradeTo13();
  // The host is asked but reports that it could not show the item.
  showAnswer = false;
  AnnouncementCoordinator& coordinator = make();
  open();
  EXPECT_EQ(shows.size(), 1u);
  EXPECT_FALSE(coordinator.presented());
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(coordinator.automaticPresented());
  ASSERT_TRUE(coordinator.opportunity()) << "an automatic opportunity stays open for the next pass";

  showAnswer = true;
  passes(1);
  // The second request is the retry. Only the successful one counts as a presentation, hence a
  // single event for two requests.
  EXPECT_EQ(shows.size(), 2u);
  EXPECT_EQ(coordinator.presented()->id, "notes-1.3");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(AnnouncementPresentationTest, OneResponseIsRecordedPerPresentation) {
  struct Row {
    const char* name;
    std::function<void(AnnouncementCoordinator&)> respond;
    AnalyticsEvent recorded;
  };
  // The first response wins. A call to action followed by a dismissal is recorded as tapped,
  // because the dismissal is just the sheet closing, and the same holds when the view acknowledges
  // before the host reports.
  const Row rows[] = {
      {"dismissed twice",
       [](AnnouncementCoordinator& c) {
         c.didDismiss(Acknowledgement::dismissed);
         c.didDismiss(Acknowledgement::dismissed);
       },
       AnalyticsEvent::announcementDismissed(kNotesID)},
      {"call to action, then dismissed",
       [](AnnouncementCoordinator& c) {
         c.didDismiss(Acknowledgement::callToAction);
         c.didDismiss(Acknowledgement::dismissed);
       },
       AnalyticsEvent::announcementCTATapped(kNotesID)},
      {"acknowledged by the view, then closed",
       [](AnnouncementCoordinator& c) {
         // A copy, because the item is needed for two calls and the first may already change what
         // presented() holds.
         const Announcement item = *c.presented();
         c.acknowledge(item, Acknowledgement::callToAction);
         c.acknowledge(item, Acknowledgement::dismissed);
         c.didDismiss(Acknowledgement::dismissed);
       },
       AnalyticsEvent::announcementCTATapped(kNotesID)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    recording.sink->events.clear();
    // With a state per row the notes are pending and unseen each time; the response in the row
    // before has marked them seen in its own state.
    state = std::make_shared<AnnouncementReleaseState>(defaults, QString::fromLatin1(row.name), QStringLiteral("r"));
    upgradeTo13();
    AnnouncementCoordinator& coordinator = make();
    open();
    ASSERT_TRUE(coordinator.presented());
    row.respond(coordinator);
    // Comparing the full list shows both that the response follows the show and that the further
    // responses added nothing.
    EXPECT_EQ(events(), (std::vector<AnalyticsEvent>{shown("notes-1.3", AnalyticsAnnouncementKind::releaseNotes,
                                                           AnalyticsAnnouncementTrigger::automatic),
                                                     row.recorded}));
    EXPECT_FALSE(coordinator.presented());
    EXPECT_TRUE(state->seen().contains("notes-1.3"));
    EXPECT_FALSE(state->pendingReleaseID());
  }
}

TEST_F(AnnouncementPresentationTest, AcknowledgingAnItemNotPresentedRecordsNothingButMarksItSeen) {
  AnnouncementCoordinator& coordinator = make();
  // Release notes of an older version, acknowledged while nothing is on screen.
  Announcement other = *bundled.currentRelease(AnnouncementPlatform::mac, "1.2");
  coordinator.acknowledge(other, Acknowledgement::callToAction);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(state->seen().contains("notes-1.2"));

  coordinator.manualRequested = true;
  coordinator.attemptManual();
  // This one event is the manual show. The acknowledgement that follows has to leave the count at
  // one.
  ASSERT_EQ(events().size(), 1u);
  // The id now differs from the one on screen, and the id is what ends up in the seen set.
  other.id = "news";
  coordinator.acknowledge(other, Acknowledgement::dismissed);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_TRUE(state->seen().contains("news"));
  // The sheet's own response is still the first one.
  coordinator.didDismiss(Acknowledgement::dismissed);
  EXPECT_EQ(events().back(), AnalyticsEvent::announcementDismissed(kNotesID));
}

TEST_F(AnnouncementPresentationTest, AnAccountChangeClosesAnAudienceBoundItemUnseen) {
  struct Row {
    const char* name;
    const char* audience;
    std::optional<AccountKey> identity;
    bool isStable;
    bool closes;
  };
  // An audience-bound item stays only if the account is the same and settled. The same account
  // while still changing closes it, since the facts behind the item may no longer hold. An item
  // for everyone stays in both of its rows.
  const Row rows[] = {
      {"signed-in item, another account", R"({"kind":"signed_in"})", kBob, true, true},
      {"signed-in item, signed out", R"({"kind":"signed_in"})", std::nullopt, true, true},
      {"signed-in item, same account still changing", R"({"kind":"signed_in"})", kAlice, false, true},
      {"signed-in item, same account settled", R"({"kind":"signed_in"})", kAlice, true, false},
      {"item for everyone, another account", R"({"kind":"all"})", kBob, true, false},
      {"item for everyone, signed out while changing", R"({"kind":"all"})", std::nullopt, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    recording.sink->events.clear();
    closes = 0;
    identity = kAlice;
    profileAnswer = signedInAudience();
    // The state is shared by the rows, so each needs an id of its own: "item-0" for the first row,
    // "item-1" for the next. An id marked seen in one row would be held back in another.
    const std::string id = std::string("item-") + std::to_string(&row - rows);
    cacheHosted({RecordJSON(id).with("audience", row.audience)});
    AnnouncementCoordinator& coordinator = make();
    open();
    // Two passes bring in the profile, which the signed-in items need before they can show.
    passes(2);
    ASSERT_TRUE(coordinator.presented());

    identity = row.identity;
    coordinator.contextChanged(row.identity, row.isStable);
    EXPECT_EQ(closes, row.closes ? 1 : 0);
    EXPECT_EQ(coordinator.presented().has_value(), !row.closes);
    // The host reports its sheet gone afterwards.
    coordinator.didDismiss(Acknowledgement::dismissed);
    // An item closed by an account change was not answered by the user, so it stays unseen and may
    // be offered again.
    EXPECT_EQ(state->seen().contains(id), !row.closes);
    EXPECT_EQ(events().size(), row.closes ? 1u : 2u) << "no response once the record was dropped";
  }
}

TEST_F(AnnouncementPresentationTest, AnAccountChangeAfterTheProfileStartedEndsTheOpportunity) {
  identity = kAlice;
  // With safety unknown the first pass stops at that gate and never gets as far as asking for the
  // profile.
  safe = std::nullopt;
  AnnouncementCoordinator& coordinator = make();
  open();
  coordinator.contextChanged(kBob, true);
  ASSERT_TRUE(coordinator.opportunity()) << "before the profile refresh starts, any account will do";

  safe = true;
  // This pass starts the profile refresh for kAlice, which binds the opportunity to that account.
  // From here a notice about the same account changes nothing and one about another ends it.
  passes(1);
  coordinator.contextChanged(kAlice, true);
  EXPECT_TRUE(coordinator.opportunity());
  coordinator.contextChanged(kBob, true);
  EXPECT_FALSE(coordinator.opportunity());
}

TEST_F(AnnouncementPresentationTest, ManualRequestsShowTheRunningVersionsReleaseNotes) {
  struct Row {
    const char* name;
    std::optional<std::string> version;
    bool emptyApplicationFeed;
    std::optional<bool> safe;
    bool showAnswer;
    bool staysPending;
    std::size_t showRequests;
  };
  // A request waits when there is nothing to show, without the host being asked, or when the show
  // failed while safety was unknown. A failed show with a definite answer, safe or unsafe, drops
  // it, so a request is not repeated against a host that could already tell.
  const Row rows[] = {
      {"shown", "1.3", false, true, true, false, 1},
      {"shown although the window cannot tell", "1.3", false, std::nullopt, true, false, 1},
      {"no release notes for the version", "9.9", false, true, true, true, 0},
      {"no release notes at all", "1.3", true, true, true, true, 0},
      {"show failed, the window cannot tell yet", "1.3", false, std::nullopt, false, true, 1},
      {"show failed, the window is unsafe", "1.3", false, false, false, false, 1},
      {"show failed, the window is safe", "1.3", false, true, false, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shows.clear();
    recording.sink->events.clear();
    if (row.emptyApplicationFeed) bundled = AnnouncementFeed{};
    safe = row.safe;
    showAnswer = row.showAnswer;
    AnnouncementCoordinator& coordinator = make(row.version);
    coordinator.manualRequested = true;
    coordinator.attemptManual();
    EXPECT_EQ(coordinator.manualRequested, row.staysPending);
    EXPECT_EQ(shows.size(), row.showRequests);
    // An event is due only if the host was asked and agreed; a failed show leaves the list empty.
    const bool wasShown = row.showRequests && row.showAnswer;
    EXPECT_EQ(events(), wasShown ? std::vector<AnalyticsEvent>{shown("notes-1.3", AnalyticsAnnouncementKind::releaseNotes,
                                                                   AnalyticsAnnouncementTrigger::manual)}
                              : std::vector<AnalyticsEvent>{});
    EXPECT_FALSE(coordinator.automaticPresented());
    // Puts the usual release notes back, as one row replaces them with an empty feed.
    setBundled();
  }
}

TEST_F(AnnouncementPresentationTest, APendingManualRequestWaitsForTheSheetOnScreenAndForTheHost) {
  // The notes are marked seen up front, so that the show further down proves a manual request
  // ignores the seen set.
  state->acknowledge(*bundled.currentRelease(AnnouncementPlatform::mac, "1.3"), Acknowledgement::dismissed);
  // Unknown safety together with a failed show is the one combination that keeps a request with
  // release notes to show waiting.
  safe = std::nullopt;
  showAnswer = false;
  AnnouncementCoordinator& coordinator = make();
  coordinator.manualRequested = true;
  coordinator.attemptManual();
  ASSERT_TRUE(coordinator.manualRequested);

  // The host, once attached, tries again; the seen set does not hold a manual request back.
  showAnswer = true;
  coordinator.attemptManual();
  EXPECT_FALSE(coordinator.manualRequested);
  ASSERT_TRUE(coordinator.presented());

  coordinator.manualRequested = true;
  coordinator.attemptManual();
  EXPECT_TRUE(coordinator.manualRequested) << "one item on screen at a time";
  // Two requests so far: the failed one and the one that put the sheet up. The attempt made while
  // it was showing never reached the host.
  EXPECT_EQ(shows.size(), 2u);
  coordinator.didDismiss(Acknowledgement::dismissed);
  // With the sheet gone the waiting request can be met, which makes the third show.
  coordinator.attemptManual();
  EXPECT_FALSE(coordinator.manualRequested);
  EXPECT_EQ(shows.size(), 3u);
}

}  // namespace
}  // namespace pallimer::testing
