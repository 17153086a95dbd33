// The lifecycle over a real coordinator on a fake clock, a note store on the fake library and the
// account settings model over the scripted session: what its closures answer from their state, and
// which activity and account changes reach the coordinator.
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QWidget>

#include "app/account_settings/tests/model_fixture.h"
#include "app/announcements/announcement_coordinator.h"
#include "app/announcements/tests/feed_fixtures.h"
#include "app/announcements/tests/scripted_feed_transport.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/fake_clock.h"
#include "ui/announcements/announcement_lifecycle.h"

namespace pallimer {
namespace {

using testing::accountKey;
using testing::Op;
using testing::RecordJSON;
using testing::snapshotOf;
using testing::summary;
using Status = AccountSessionStatus;

// No hosted feed: every fetch fails.
std::shared_ptr<testing::ScriptedTransport> offline() {
  // With every fetch failing, the coordinator stays on the empty feed it is built with, so a sheet
  // comes up here because a test called present() itself.
  auto transport = std::make_shared<testing::ScriptedTransport>();
  transport->fails = true;
  return transport;
}

// Builds the item by decoding a feed of one record, so the audience passes through
// AnnouncementFeed::decode instead of being set by hand. For "signed_in" the record carries
// {"kind":"signed_in"}. The audience must be one the decoder keeps, because front() needs a record
// to return.
Announcement announcementFor(const char* audience) {
  const std::string document =
      testing::feedJSON({RecordJSON("news").with("audience", std::string(R"({"kind":")") + audience + R"("})")});
  return AnnouncementFeed::decode(document).records.front();
}

// Puts a real coordinator, store and account model around the lifecycle and replaces only the
// sheet's host. Tests call launch(), usually showWindow(), then drive activity through the
// lifecycle or publish snapshots through the session, and read the result from the coordinator and
// the two counters.
class AnnouncementLifecycleTest : public testing::ModelTest {
 public:
  AnnouncementLifecycleTest() {
    coordinator.nativeSafe = [] { return std::optional(true); };
    coordinator.show = [this](const Announcement&, bool) { return ++shows, true; };
    coordinator.close = [this] { ++closes; };
  }
  // Held calls end first, so that none of their frames stays behind.
  ~AnnouncementLifecycleTest() override {
    for (Op held : {Op::profile, Op::deleteAccount}) {
      if (session->isHolding(held)) session->release(held);
    }
    // Lets the released calls run to their end while the model and the session still exist. The
    // window is deleted next, in the destructor's body, and so before the coordinator and the
    // store, which are members.
    settle();
    delete window;
  }

  // A live model whose first check ended signed out, and the lifecycle on a window not yet shown.
  void launch(AccountSessionSnapshot initial = AccountSessionSnapshot::signedOut()) {
    // The order matters: the session must have its answer scripted before restore() asks for it,
    // and the check must be over before the lifecycle exists. A case that wants a call held calls
    // holdNext() before launch(), because the settle() here would otherwise let that call finish.
    makeLive(initial);
    session->script(Op::restore, testing::Step::publishing(initial));
    platform::testing::awaitBlocking(model->restore(QDateTime::currentDateTime()));
    settle();
    lifecycle = new AnnouncementLifecycle(coordinator, *store, *model, *window);
  }
  // settle() runs the events queued by showing the window, among them what leads to the
  // lifecycle's first activation.
  void showWindow() {
    window->show();
    settle();
  }
  void leaveAndReturn() {
    lifecycle->resignedActive();
    lifecycle->becameActive();
  }

  // The declaration order is a dependency order: the store is opened from the harness, the
  // defaults live in the folder, the release state uses the defaults, and the coordinator takes
  // the state and the clock. Destruction runs the other way, so each goes before what it was built
  // on.
  testing::Harness harness;
  std::unique_ptr<NoteStore> store = harness.openStore();
  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
  std::shared_ptr<AnnouncementReleaseState> state =
      std::make_shared<AnnouncementReleaseState>(defaults, QStringLiteral("lifecycle.test"), QStringLiteral("regular"));
  platform::testing::FakeClock clock;
  AnnouncementCoordinator coordinator{AnnouncementFeed{},
                                      state,
                                      std::make_shared<AnnouncementFeedService>(offline(),
                                                                                defaults, QStringLiteral("test")),
                                      kRunningAnnouncementPlatform,
                                      "1.3.0",
                                      clock,
                                      std::chrono::system_clock::now,
                                      &analytics.front};
  QWidget* window = new QWidget;
  // Null until launch() or a gate case creates it; the helpers that use it must come after that.
  AnnouncementLifecycle* lifecycle = nullptr;
  int shows = 0;
  int closes = 0;
  // Holds the deletion that a gate case starts, so the task lives as long as the fixture and not
  // just to the end of the arranging lambda.
  platform::SharedTask<> deletion;
};

// The fixture made by hand, once per case.
class LifecycleGates : public AnnouncementLifecycleTest {
  // GoogleTest leaves TestBody pure virtual, so without this override the class could not be
  // instantiated by hand. SetUp and TearDown are not called for such an object; whatever a case
  // needs has to come from the constructor or its arrange function.
  void TestBody() override {}
};

// One state of the application and the answer expected from the gate. `arrange` has to leave
// `lifecycle` set, since expectGate() dereferences it.
struct GateCase {
  const char* name;
  std::function<void(LifecycleGates&)> arrange;
  bool expected;
};

// Each case on a fresh fixture: the gate's answer once the lifecycle has installed its closures.
void expectGate(const std::vector<GateCase>& cases, const std::function<bool(AnnouncementCoordinator&)>& gate) {
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so that its destructor releases held calls and clears the state before
    // the next case begins.
    LifecycleGates fixture;
    c.arrange(fixture);
    fixture.settle();
    // The window is not shown in the gate cases, so no first activation installs the closures;
    // configure() is called directly instead.
    fixture.lifecycle->configure();
    EXPECT_EQ(gate(fixture.coordinator), c.expected);
  }
}

TEST(AnnouncementLifecycleGates, ReadyWaitsForTheLibraryTheFirstCheckAndAccountWork) {
  expectGate(
      {
          {"everything settled", [](LifecycleGates& f) { f.launch(); }, true},
          {"library still opening",
           [](LifecycleGates& f) {
             // The store has to be replaced before launch(), because the lifecycle is handed a
             // reference to the object `store` points to at that moment.
             f.store = std::make_unique<NoteStore>(f.harness.environment(), std::nullopt, false);
             f.launch();
           },
           false},
          {"first account check running",
           [](LifecycleGates& f) {
             // No restore() is made, so the first check has not ended and the gate stays closed
             // even though the model is live.
             f.makeLive();
             f.lifecycle = new AnnouncementLifecycle(f.coordinator, *f.store, *f.model, *f.window);
           },
           false},
          {"first account check failed",
           [](LifecycleGates& f) {
             // launch() scripts a successful restore, so this case spells out its steps with a
             // failing one. The expected answer is true: the gate waits for the first check to
             // end, not for it to succeed, and an unreachable account service does not hold
             // announcements back.
             f.makeLive();
             f.session->script(Op::restore, testing::Step::failing(std::make_exception_ptr(std::runtime_error("down"))));
             platform::testing::awaitBlocking(f.model->restore(QDateTime::currentDateTime()));
             f.lifecycle = new AnnouncementLifecycle(f.coordinator, *f.store, *f.model, *f.window);
           },
           true},
          {"session restoring", [](LifecycleGates& f) { f.launch(snapshotOf(Status::restoring)); }, false},
          {"profile refresh in flight",
           [](LifecycleGates& f) {
             // Held before launch(), so the profile request made for a signed-in session without a
             // summary is still in flight when the gate is asked.
             f.session->holdNext(Op::profile);
             f.launch(snapshotOf(Status::signedIn));
           },
           false},
      },
      [](AnnouncementCoordinator& coordinator) { return coordinator.ready(); });
}

TEST(AnnouncementLifecycleGates, BlockedBySigningInDeletingAndNoteLinks) {
  expectGate(
      {
          // The scripted model has no sync controller: the other-account decision never blocks.
          {"signed out, no sync controller", [](LifecycleGates& f) { f.launch(); }, false},
          {"signed in and settled", [](LifecycleGates& f) { f.launch(snapshotOf(Status::signedIn, accountKey(), summary())); },
           false},
          {"signing in", [](LifecycleGates& f) { f.launch(snapshotOf(Status::signingIn)); }, true},
          {"deleting the account",
           [](LifecycleGates& f) {
             // The call is held before the deletion is confirmed, and settle() then lets the
             // deletion advance as far as the held call. The model is thus still deleting when
             // blocked() is read; the fixture's destructor releases the call.
             f.launch(snapshotOf(Status::signedIn, accountKey(), summary()));
             f.session->holdNext(Op::deleteAccount);
             f.deletion = testing::ModelTest::start(f.model->confirmDeleteAccount());
             f.settle();
           },
           true},
          {"delete confirmation shown",
           [](LifecycleGates& f) {
             f.launch(snapshotOf(Status::signedIn, accountKey(), summary()));
             // Only the confirmation is up and no deletion has started; that alone must block.
             f.model->setDeleteConfirmationPresented(true);
           },
           true},
          {"note-link alert",
           [](LifecycleGates& f) {
             f.launch();
             f.store->links().setNoteLinkAlert(document::NoteLinkAlert::notFound);
           },
           true},
          {"note link being opened",
           [](LifecycleGates& f) {
             f.launch();
             // The link names a note that is in the store, so this covers a link on its way to
             // being opened, not one that ends in an alert. It still blocks after expectGate() has
             // settled the fixture.
             const document::Note linked = testing::textNote("Linked");
             f.store->newNote(linked, true);
             f.store->links().openNoteLink(QUrl(QString::fromStdString(document::NoteLink{linked.id}.url())));
           },
           true},
      },
      [](AnnouncementCoordinator& coordinator) { return coordinator.blocked(); });
}

// isStable() is asked directly, with no fixture, as its answer depends on the snapshot alone.
// Signed in counts as settled with a key and a summary but not without the summary, while the same
// key and summary do not make an unavailable or deleting session stable.
TEST(AnnouncementLifecycleStability, SettledOnlyWhenSignedOutOrSignedInWithItsProfile) {
  const struct {
    AccountSessionSnapshot snapshot;
    bool stable;
  } cases[] = {
      {AccountSessionSnapshot::signedOut(), true},
      {snapshotOf(Status::signingIn), false},
      {snapshotOf(Status::restoring), false},
      {snapshotOf(Status::signedIn), false},
      {snapshotOf(Status::signedIn, accountKey(), summary()), true},
      {snapshotOf(Status::temporarilyUnavailable, accountKey(), summary()), false},
      {snapshotOf(Status::deletionInProgress, accountKey(), summary()), false},
      {snapshotOf(Status::deletionCompleted, std::nullopt), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.snapshot));
    EXPECT_EQ(AnnouncementLifecycle::isStable(c.snapshot), c.stable);
  }
}

TEST_F(AnnouncementLifecycleTest, TheFirstActivationComesFromTheWindowShowingNotFromItsStartingState) {
  launch();
  // An activity report that arrives before the window is shown must change nothing, or the first
  // opportunity would open with nothing on screen to put a sheet on.
  lifecycle->windowActivityChanged(true);
  EXPECT_FALSE(coordinator.active);
  EXPECT_FALSE(coordinator.opportunity().has_value());

  showWindow();
  EXPECT_TRUE(coordinator.active);
  ASSERT_TRUE(coordinator.opportunity().has_value());
  EXPECT_TRUE(coordinator.ready()) << "the closures are installed before the activation";

  // After the first showing, activity reports do count: losing activity ends the opportunity and
  // regaining it opens another.
  lifecycle->windowActivityChanged(false);
  EXPECT_FALSE(coordinator.active);
  EXPECT_FALSE(coordinator.opportunity().has_value());
  lifecycle->windowActivityChanged(true);
  EXPECT_TRUE(coordinator.opportunity().has_value());
}

TEST_F(AnnouncementLifecycleTest, EveryReturnOpensANewOpportunityUntilOneAutomaticPresentation) {
  launch();
  showWindow();
  // Each opportunity has its own id, so comparing with the previous one tells a newly opened
  // opportunity from one that was merely kept.
  std::optional<QUuid> previous = coordinator.opportunity();
  for (int round = 0; round < 3; ++round) {
    lifecycle->resignedActive();
    EXPECT_FALSE(coordinator.opportunity().has_value());
    lifecycle->becameActive();
    ASSERT_TRUE(coordinator.opportunity().has_value());
    EXPECT_NE(coordinator.opportunity(), previous);
    previous = coordinator.opportunity();
  }
  // The second argument marks the presentation as automatic. Once such a sheet has been shown and
  // dismissed, a further return opens no opportunity, which is the limit the loop above had not
  // yet reached.
  ASSERT_TRUE(coordinator.present(announcementFor("all"), true));
  coordinator.didDismiss(AnnouncementReleaseState::Acknowledgement::dismissed);
  leaveAndReturn();
  EXPECT_FALSE(coordinator.opportunity().has_value());
}

TEST_F(AnnouncementLifecycleTest, ANoteLinkAlertEndsTheOpportunityUntilTheNextReturn) {
  launch();
  showWindow();
  store->links().setNoteLinkAlert(document::NoteLinkAlert::notRecognized);
  // The pass that meets the alert ends the opportunity instead of leaving it waiting, so a sheet
  // cannot pop up right after the user closes the alert.
  coordinator.evaluate(std::nullopt);
  EXPECT_FALSE(coordinator.opportunity().has_value());
  EXPECT_EQ(shows, 0);

  store->links().setNoteLinkAlert(std::nullopt);
  leaveAndReturn();
  EXPECT_TRUE(coordinator.opportunity().has_value());
}

// An account-bound sheet stays through changes of the model that leave the snapshot alone, and
// goes as soon as the session is unsettled or another account's.
TEST_F(AnnouncementLifecycleTest, OnlyANewSnapshotReachesTheCoordinator) {
  const AccountSessionSnapshot signedIn = snapshotOf(Status::signedIn, accountKey(), summary());
  launch(signedIn);
  showWindow();
  // Presents manually, which does not use up the automatic presentation, so the test can do it
  // twice. An ASSERT inside the lambda leaves only the lambda, not the test.
  const auto presentAccountItem = [&] {
    ASSERT_TRUE(coordinator.present(announcementFor("signed_in"), false));
    ASSERT_TRUE(coordinator.presented().has_value());
  };

  presentAccountItem();
  // Three changes that leave the snapshot as it was: the confirmation going up, coming down, and
  // an equal snapshot published again. Treating them as account changes would close a sheet the
  // user is still reading.
  model->setDeleteConfirmationPresented(true);
  model->setDeleteConfirmationPresented(false);
  session->publish(signedIn);
  settle();
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(coordinator.presented().has_value());

  // The account has not changed hands here, but while the session restores nobody can say whose it
  // is, so the sheet goes.
  session->publish(snapshotOf(Status::restoring));
  settle();
  EXPECT_EQ(closes, 1) << "an unsettled session closes the sheet";
  EXPECT_FALSE(coordinator.presented().has_value());

  session->publish(signedIn);
  settle();
  presentAccountItem();
  session->publish(AccountSessionSnapshot::signedOut());
  settle();
  EXPECT_EQ(closes, 2) << "signing out closes it";
  // A sheet withdrawn because of the account is not recorded as seen, unlike one the user closes.
  EXPECT_FALSE(state->seen().contains("news"));
}

}  // namespace
}  // namespace pallimer
