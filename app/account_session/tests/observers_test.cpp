// updates(): the snapshot current at registration first, then every publication once and in
// order; streams dropped at any time.
#include <gtest/gtest.h>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using Status = AccountSessionStatus;
using testing::AccountSessionBench;
using testing::finishes;
using testing::noRetry;
using testing::ScriptedEnrollment;
using testing::SnapshotLog;
using testing::start;

// Follows the snapshots that streams receive while a session signs in, renews and is destroyed.
// The fixture replaces the bench's session with one over a scripted enrollment service, so a test
// can fix the lifetime of a session and count renewals. A log reads its stream from the event
// loop, so the tests process events or drain the bench before they compare what arrived.
class ObserversTest : public ::testing::Test {
 protected:
  ObserversTest() {
    platform::testing::coreApplication();
    auto services = bench.services();
    services.enrollment = enrollment;
    bench.session = AccountSession::make(services);
  }
  AccountSession& session() { return *bench.session; }
  void signIn() {
    auto running = start(session().signIn(noRetry));
    ASSERT_TRUE(finishes(running));
    ASSERT_FALSE(running->error);
  }

  AccountSessionBench bench;
  std::shared_ptr<ScriptedEnrollment> enrollment = std::make_shared<ScriptedEnrollment>();
};

TEST_F(ObserversTest, ANewObserverStartsWithTheCurrentSnapshot) {
  SnapshotLog first(session());
  QCoreApplication::processEvents();
  EXPECT_EQ(first.snapshots(), std::vector{AccountSessionSnapshot::signedOut()});

  auto running = start(session().signIn(noRetry));
  // The sign-in has already run to its first wait and published signingIn, so this log begins
  // there and never sees signedOut.
  SnapshotLog during(session());  // registers while the sign-in runs
  ASSERT_TRUE(finishes(running));
  bench.drain();
  EXPECT_EQ(first.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedIn}));
  EXPECT_EQ(during.statuses(), (std::vector{Status::signingIn, Status::signedIn}));
  EXPECT_EQ(during.snapshots().back(), session().snapshot());
}

TEST_F(ObserversTest, AnEqualSnapshotPublishedAgainArrivesAgainUnderANewRevision) {
  // A lifetime of 20 s is inside the 30 s renewal margin, so each ensureFresh() below renews.
  // Nothing advances the clock, so enrollment and both renewals give the same expiry and therefore
  // equal snapshots.
  enrollment->enrollAnswer = [this](const DeviceIdentity& identity) {
    return enrollment->session(identity.deviceID(), 20);
  };
  enrollment->renewAnswer = enrollment->enrollAnswer;
  SnapshotLog log(session());
  signIn();
  const auto signedInRevision = session().announcementEvidence().value().revision;
  auto renewed = start(session().ensureFresh());  // 20 s left: renews, to the same expiry
  ASSERT_TRUE(finishes(renewed));
  const auto renewedRevision = session().announcementEvidence().value().revision;
  auto again = start(session().ensureFresh());
  ASSERT_TRUE(finishes(again));
  bench.drain();

  EXPECT_EQ(enrollment->renewals, 2);
  ASSERT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedIn, Status::signedIn,
                                         Status::signedIn}));
  // Entries 2, 3 and 4 are the sign-in and the two renewals. Their content is equal, so only the
  // revision tells them apart.
  EXPECT_EQ(log.snapshots()[2], log.snapshots()[3]);
  EXPECT_EQ(log.snapshots()[3], log.snapshots()[4]);
  EXPECT_NE(renewedRevision, signedInRevision);
  EXPECT_NE(session().announcementEvidence().value().revision, renewedRevision);
  EXPECT_EQ(session().announcementEvidence().value().snapshot, session().snapshot());
}

TEST_F(ObserversTest, AHundredObserversEachGetEveryPublicationOnce) {
  std::vector<std::unique_ptr<SnapshotLog>> logs;
  for (int i = 0; i < 100; ++i) logs.push_back(std::make_unique<SnapshotLog>(session()));
  signIn();
  bench.drain();
  for (const auto& log : logs) {
    EXPECT_EQ(log->statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedIn}));
  }
}

TEST_F(ObserversTest, DroppingAStreamIsAlwaysHarmless) {
  SnapshotLog kept(session());
  {
    auto dropped = session().updates();  // never read, dropped at once
  }
  // This log's reader is already waiting for the next snapshot when the stream goes, unlike the
  // stream above, which had no reader.
  auto droppedLater = std::make_unique<SnapshotLog>(session());
  QCoreApplication::processEvents();
  droppedLater.reset();
  signIn();
  bench.drain();
  EXPECT_EQ(kept.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedIn}));

  // A stream that outlives its session ends without complaint, and ends its reader.
  auto outliving = std::make_unique<AccountSessionUpdates>(session().updates());
  bench.session.reset();
  bench.drain();
  std::vector<std::optional<AccountSessionSnapshot>> read;
  auto reader = start([](AccountSessionUpdates& updates, auto& read) -> QCoro::Task<> {
    read.push_back(co_await updates.next());
    read.push_back(co_await updates.next());
  }(*outliving, read));
  ASSERT_TRUE(finishes(reader));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->status, Status::signedIn);
  EXPECT_FALSE(read[1]);
  // The reader holds a reference to this stream, so it must have finished before the stream is
  // destroyed.
  outliving.reset();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace pallimer
