// Opportunities: when they open and end, the gates, the pending release notes ahead of feed and
// profile, and what one opportunity costs on the clock and the network.
#include "app/announcements/tests/coordinator_fixture.h"
#include "platform/async/work_before_exit.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {
namespace {

using AnnouncementCoordinatorTest = CoordinatorFixture;

// The fetch runs on the application's HTTP client, which goes right after the coordinator: the
// coordinator's going ends the fetch instead of leaving its task waiting for good.
TEST_F(AnnouncementCoordinatorTest, AFetchUnderWayEndsWhenTheCoordinatorGoes) {
  // An hour is far longer than this test lets pass, so the fetch cannot finish by itself and
  // `ended` can only be counted because of the reset.
  transport->delay = 1h;
  make();
  open();
  ASSERT_EQ(transport->fetches, 1);
  coordinator.reset();
  // The fetch's end is not expected to be complete when reset() returns; the event loop is run
  // until the transport has counted it.
  EXPECT_TRUE(platform::testing::runUntil([&] { return transport->ended == 1; }));
  EXPECT_TRUE(platform::WorkBeforeExit::pending().expired());
}

TEST_F(AnnouncementCoordinatorTest, ActivateWhileActiveOpensNothingUntilTheLifecycleClearsIt) {
  AnnouncementCoordinator& coordinator = make();
  coordinator.activate();
  // Each opportunity has its own id. Comparing ids tells an opportunity that stayed open from one
  // that was replaced by another, which has_value() could not.
  const std::optional<QUuid> first = coordinator.opportunity();
  ASSERT_TRUE(first);

  coordinator.activate();
  EXPECT_EQ(coordinator.opportunity(), first);
  EXPECT_EQ(transport->fetches, 1);

  // Ended by a gate, the opportunity stays ended while `active` is still set.
  isBlocked = true;
  // A gate is looked at during a pass, so blocking takes effect only once one has run.
  passes(1);
  EXPECT_FALSE(coordinator.opportunity());
  coordinator.activate();
  EXPECT_FALSE(coordinator.opportunity());

  isBlocked = false;
  // Deactivating is what allows the next activation to open something. With the block lifted but
  // without this step, activate() would still find `active` set and do nothing.
  deactivate();
  coordinator.activate();
  ASSERT_TRUE(coordinator.opportunity());
  // The new opportunity has a fresh id; the ended one is not resumed.
  EXPECT_NE(coordinator.opportunity(), first);
}

TEST_F(AnnouncementCoordinatorTest, ActivateWhileAManualSheetIsShownOpensNothing) {
  AnnouncementCoordinator& coordinator = make();
  coordinator.manualRequested = true;
  coordinator.attemptManual();
  ASSERT_TRUE(coordinator.presented());

  coordinator.activate();
  // The activation is noted although it opens nothing. That is why the second activate(), after
  // the sheet has gone, finds the window already active and opens nothing either.
  EXPECT_TRUE(coordinator.active);
  EXPECT_FALSE(coordinator.opportunity());
  coordinator.didDismiss(Acknowledgement::dismissed);
  coordinator.activate();
  EXPECT_FALSE(coordinator.opportunity()) << "no opportunity before the window was inactive again";

  deactivate();
  coordinator.activate();
  EXPECT_TRUE(coordinator.opportunity());
}

TEST_F(AnnouncementCoordinatorTest, GateAnswersDecideTheOpportunity) {
  struct Row {
    const char* name;
    std::optional<bool> safe;
    bool blocked;
    bool ready;
    bool staysOpen;
  };
  // Safety has three answers: unknown waits, false ends the opportunity, true goes on to the next
  // gate. The fourth row fixes the order: with safety unknown and the user blocked the opportunity
  // stays open, whereas asking about the block first would have ended it.
  const Row rows[] = {
      {"safety not known yet waits", std::nullopt, false, true, true},
      {"unsafe window ends it", false, false, true, false},
      {"blocked ends it", true, true, true, false},
      {"safety is asked before blocked", std::nullopt, true, true, true},
      {"not ready waits", true, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shows.clear();
    // A state named after the row starts with an empty history, so notes dealt with in one row
    // cannot affect the next.
    state = std::make_shared<AnnouncementReleaseState>(defaults, QString::fromLatin1(row.name), QStringLiteral("regular"));
    upgradeTo13();
    safe = row.safe;
    isBlocked = row.blocked;
    isReady = row.ready;
    AnnouncementCoordinator& coordinator = make();
    open();
    // Several passes show that waiting is stable: an unanswered gate neither uses up the
    // opportunity nor lets the item through later.
    passes(3);
    EXPECT_TRUE(shows.empty());
    EXPECT_EQ(coordinator.opportunity().has_value(), row.staysOpen);

    // A waiting opportunity shows the pending release notes on the first pass that lets it.
    safe = true;
    isBlocked = false;
    isReady = true;
    passes(1);
    // Rows that ended get the same open gates and still show nothing, so an ended opportunity does
    // not come back when its gate opens.
    EXPECT_EQ(shows.size(), row.staysOpen ? 1u : 0u);
  }
}

TEST_F(AnnouncementCoordinatorTest, PendingReleaseNotesShowOnTheFirstPassBeforeFeedAndProfile) {
  struct Row {
    const char* name;
    RecordJSON release;
    std::optional<std::string> version = "1.3";
    bool pending = true;
    bool seen = false;
    bool shows = true;
  };
  // Lower bounds include their value and upper bounds do not. Running 1.3, min_version 1.3 shows
  // and max_version 1.3 does not, while max_version 1.3.1 does. The time window works alike at
  // 12:00:00Z: starting at that second shows, ending at it does not, and ending half a second
  // later does.
  const Row rows[] = {
      {"for everyone", releaseNotes13()},
      {"minimum equal to the running version", releaseNotes13().withText("min_version", "1.3")},
      {"maximum equal to the running version", releaseNotes13().withText("max_version", "1.3"), "1.3", true, false,
       false},
      {"maximum above the running version", releaseNotes13().withText("max_version", "1.3.1")},
      {"minimum above the running version", releaseNotes13().withText("min_version", "1.4"), "1.3", true, false,
       false},
      {"starts later", releaseNotes13().withText("starts_at", "2026-06-01T12:00:01Z"), "1.3", true, false, false},
      {"starts now", releaseNotes13().withText("starts_at", "2026-06-01T12:00:00Z")},
      {"ends now", releaseNotes13().withText("ends_at", "2026-06-01T12:00:00Z"), "1.3", true, false, false},
      {"ends just after now", releaseNotes13().withText("ends_at", "2026-06-01T12:00:00.5Z")},
      {"for signed-in users, before the profile", releaseNotes13().with("audience", R"({"kind":"signed_in"})"), "1.3",
       true, false, false},
      {"not pending", releaseNotes13(), "1.3", false, false, false},
      {"already seen", releaseNotes13(), "1.3", true, true, false},
      {"no running version", releaseNotes13(), std::nullopt, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shows.clear();
    recording.sink->events.clear();
    setBundled(row.release);
    // The seen set and the pending release belong to the state, so every row needs a new one for
    // `pending` and `seen` to mean what the row says.
    state = std::make_shared<AnnouncementReleaseState>(defaults, QString::fromLatin1(row.name), QStringLiteral("regular"));
    if (row.pending) upgradeTo13();
    if (row.seen) state->acknowledge(*bundled.currentRelease(AnnouncementPlatform::mac, "1.3"), Acknowledgement::dismissed);
    AnnouncementCoordinator& coordinator = make(row.version);

    // The first pass runs within activate(), while the fetch and the profile are still out.
    coordinator.activate();
    if (!row.shows) {
      EXPECT_TRUE(shows.empty());
      continue;
    }
    EXPECT_EQ(shows, (std::vector<Show>{{"notes-1.3", true}}));
    // Release notes for everyone need no audience facts, so they are shown before the profile has
    // even been asked for.
    EXPECT_EQ(profileRequests, 0);
    EXPECT_EQ(events(), (std::vector<AnalyticsEvent>{shown("notes-1.3", AnalyticsAnnouncementKind::releaseNotes,
                                                           AnalyticsAnnouncementTrigger::automatic)}));
    EXPECT_TRUE(coordinator.automaticPresented());
    // Showing the item uses up the opportunity, so later passes have nothing left to show it
    // again.
    EXPECT_FALSE(coordinator.opportunity());
  }
}

TEST_F(AnnouncementCoordinatorTest, HostedAnnouncementsWaitForTheProfileAndForAFeed) {
  struct Row {
    const char* name;
    bool cached;
    int passesUntilShown;
  };
  // The profile answers after 100 ms (2 passes), the fetch after 1 s (20 passes).
  const Row rows[] = {
      {"no cached feed: after the refresh", false, 20},
      {"a cached feed: as soon as the profile is in", true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shows.clear();
    // The row's name separates the caches. Otherwise the feed fetched in the first row could serve
    // the second one.
    feed = std::make_shared<AnnouncementFeedService>(transport, defaults, QString::fromLatin1(row.name),
                                                     [this] { return wall; });
    if (row.cached) {
      // The cached feed has the item and the hosted one is empty, so a show in this row can only
      // come from the cache.
      cacheHosted({RecordJSON("news")});
      host({});
    } else {
      host({RecordJSON("news")});
    }
    make();
    open();
    // Stopping one pass short pins the moment: nothing after 19 passes or 1, and the item on the
    // 20th or 2nd.
    passes(row.passesUntilShown - 1);
    EXPECT_TRUE(shows.empty());
    passes(1);
    EXPECT_EQ(shows, (std::vector<Show>{{"news", true}}));
    deactivate();
  }
}

TEST_F(AnnouncementCoordinatorTest, AnAudienceRefreshThatAnswersAtOnceIsTakenInAfterThePassThatAskedForIt) {
  upgradeTo13();
  AnnouncementCoordinator& coordinator = make();
  // This coroutine never suspends, so its answer is ready while the pass that asked for it is
  // still running. Taking it in there and then would start a check inside a check.
  coordinator.refreshAudience = []() -> QCoro::Task<AnnouncementAudienceContext> { co_return signedInAudience(); };
  open();
  // One show and one event: the early answer did not lead to the same notes being presented a
  // second time.
  EXPECT_EQ(shows, (std::vector<Show>{{"notes-1.3", true}}));
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(AnnouncementCoordinatorTest, AudienceFactsOfAnotherAccountAreDropped) {
  struct Row {
    const char* name;
    std::optional<AccountKey> identityWhenTheFactsArrive;
    bool shows;
  };
  const Row rows[] = {
      {"same account", kAlice, true},
      {"another account signed in meanwhile", kBob, false},
      {"signed out meanwhile", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shows.clear();
    profileRequests = 0;
    identity = kAlice;
    profileAnswer = signedInAudience();
    // The item is bound to signed-in users and already cached, so only the audience facts decide
    // whether it appears.
    cacheHosted({RecordJSON("members").with("audience", R"({"kind":"signed_in"})")});
    AnnouncementCoordinator& coordinator = make();
    open();
    // The profile needs two passes to answer. After one it is still out, which leaves room to
    // change the account between the request and the answer.
    passes(1);
    identity = row.identityWhenTheFactsArrive;
    // Running to the limit gives dropped facts every chance to be used late, and it closes the
    // opportunity in the rows that show nothing.
    passes(AnnouncementCoordinator::kMaximumPasses);
    EXPECT_EQ(shows.size(), row.shows ? 1u : 0u);
    // Facts that were dropped are not asked for again within the same opportunity.
    EXPECT_EQ(profileRequests, 1);
    EXPECT_FALSE(coordinator.opportunity());
  }
}

TEST_F(AnnouncementCoordinatorTest, AnAudienceBoundItemNeedsCurrentFacts) {
  struct Row {
    const char* name;
    const char* audience;
    bool shows;
  };
  const Row rows[] = {
      {"signed-in item", R"({"kind":"signed_in"})", false},
      {"item for everyone", R"({"kind":"all"})", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shows.clear();
    identity = kAlice;
    profileAnswer = signedInAudience();
    // The profile still answers with a signed-in audience, but the facts do not count as current.
    // Only an item that depends on them is held back; one for everyone goes through.
    audienceCurrent = false;
    cacheHosted({RecordJSON("item").with("audience", row.audience)});
    AnnouncementCoordinator& coordinator = make();
    open();
    passes(2);
    EXPECT_EQ(shows.size(), row.shows ? 1u : 0u);
    EXPECT_FALSE(coordinator.opportunity()) << "shown or refused, the opportunity is over";
  }
}

TEST_F(AnnouncementCoordinatorTest, AnOpportunityMakesOneFeedAndOneProfileRequestAndEndsAfter200Passes) {
  host({RecordJSON("members").with("audience", R"({"kind":"signed_in"})")});
  AnnouncementCoordinator& coordinator = make();
  open();
  // After 199 passes the opportunity is still open, and the 200th ends it. Checking both sides
  // catches a limit that is off by one.
  passes(AnnouncementCoordinator::kMaximumPasses - 1);
  EXPECT_TRUE(coordinator.opportunity());
  passes(1);
  EXPECT_FALSE(coordinator.opportunity());
  // Reaching the limit has to stop the polling too, not merely clear the opportunity.
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_EQ(transport->fetches, 1);
  EXPECT_EQ(profileRequests, 1);
  // One check per pass, one when the refreshed feed arrives and one when the profile does.
  EXPECT_EQ(safetyChecks, AnnouncementCoordinator::kMaximumPasses + 2);
  EXPECT_TRUE(shows.empty());
}

TEST_F(AnnouncementCoordinatorTest, NoTimerRunsWhileNoOpportunityIsOpen) {
  struct Row {
    const char* name;
    std::function<void(CoordinatorFixture&)> end;
  };
  // The gate rows change the answer only after open(), so the next pass is what notices it. The
  // state is not renewed per row, so release notes become pending in the last row alone and the
  // total after the loop is one show.
  const Row rows[] = {
      {"the lifecycle ends it", [](CoordinatorFixture& f) { f.deactivate(); }},
      {"the window is unsafe", [](CoordinatorFixture& f) { f.safe = false; }},
      {"the user is busy", [](CoordinatorFixture& f) { f.isBlocked = true; }},
      {"an item is shown", [](CoordinatorFixture& f) { f.upgradeTo13(); }},
  };
  // Neither the transport nor the profile may hold a timer of its own here, or the count of one
  // after open() would not single out the polling.
  answerWithoutTimers();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    safe = true;
    isBlocked = false;
    AnnouncementCoordinator& coordinator = make();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    open();
    EXPECT_EQ(clock.pendingTimers(), 1u) << "the polling's";
    row.end(*this);
    passes(1);
    EXPECT_FALSE(coordinator.opportunity());
    EXPECT_EQ(clock.pendingTimers(), 0u);
  }
  EXPECT_EQ(shows.size(), 1u);
}

TEST_F(AnnouncementCoordinatorTest, AfterAnAutomaticShowActivationsStartNothing) {
  answerWithoutTimers();
  upgradeTo13();
  AnnouncementCoordinator& coordinator = make();
  open();
  ASSERT_TRUE(coordinator.automaticPresented());
  coordinator.didDismiss(Acknowledgement::dismissed);
  // The counts are read after draining, so work that the first opportunity started is already in
  // them and cannot pass for the work of a later activation.
  drain();
  const int fetches = transport->fetches;
  const int requests = profileRequests;

  // Going inactive and active again would otherwise open a new opportunity. What prevents it here
  // is the earlier automatic show, even though its sheet has been dismissed.
  for (int i = 0; i < 3; ++i) {
    deactivate();
    coordinator.activate();
    EXPECT_FALSE(coordinator.opportunity());
    EXPECT_EQ(clock.pendingTimers(), 0u);
  }
  passes(5);
  EXPECT_EQ(transport->fetches, fetches);
  EXPECT_EQ(profileRequests, requests);
  EXPECT_EQ(shows.size(), 1u);
}

}  // namespace
}  // namespace pallimer::testing
