// Synchronizing the live account library over the real session transport, against the fake
// services and the account's remote over TLS, with the remote's faults: an unreachable remote, a
// connection dropped around a refs update, another device's pushes, a hook that stops the run, and
// a settings row both sides changed, which the note merge refuses.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/account_database/tests/synchronizing_fixture.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/tests/tls_sync_fixture.h"
#include "app/account_sync/tests/transport_fixture.h"

namespace pallimer::testing {
namespace synchronizing_over_tls_test {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

// A missing row and a NULL value both read as the empty string, so a comparison with "3" fails for
// either.
std::string settingOf(const QUrl& database) {
  const auto rows = query(database, "SELECT value FROM app_metadata WHERE key = 'sync_test'");
  return rows.empty() ? "" : rows[0][0].value_or("");
}

// Sets the test's settings row and commits; the new head.
std::string commitSetting(const QUrl& database, int value) {
  // The key is fixed and INSERT OR REPLACE keeps one row for it, so two devices that call this
  // with different values change the same row, which is how the last test makes its conflict.
  Vaskmere handle(pathOf(database));
  handle.execute("INSERT OR REPLACE INTO app_metadata (key, value) VALUES ('sync_test', " + std::to_string(value) + ")");
  return handle.commit("Setting " + std::to_string(value), true).value();
}

// Two devices share one bench. The coordinator under test works through device's transport, while
// other publishes the seed, plays the second device and reads the remote for the checks.
class SynchronizingOverTLSTest : public TLSSyncTest {
 protected:
  // The account's library (notes 1 and 2 and the settings row) is published to its route and is
  // this device's live library.
  void SetUp() override {
    TLSSyncTest::SetUp();
    account = bench.account.account();
    session = run(bench.account.session->ensureFresh());
    const QUrl seed = url("seed.vaskmere");
    makeLibrary(seed, {noteKey(1), noteKey(2)});
    // The setting is committed before the publication so that seedHead is the commit that goes
    // out; a run that publishes nothing must leave the remote there.
    seedHead = commitSetting(seed, 1);
    route = publish(session, seed, seedHead, other);

    // The live library is copied from the published file rather than built afresh, so the remote
    // and this device start from the same commits.
    library = std::make_unique<LiveAccountLibrary>(url("library"), route, seed);
    coordinator = library->coordinator(bench.environment(), device.transport);
  }
  void TearDown() override {
    // The coordinator goes first because it refers to the library's lifecycle and its callbacks
    // capture the library. The transport is drained only after that, while the base fixture is
    // still set up.
    coordinator.reset();
    library.reset();
    run(device.transport->drainAndInvalidate(account));
    TLSSyncTest::TearDown();
  }

  QUrl url(const std::string& name) const { return QUrl::fromLocalFile(QString::fromStdString(folder.path(name))); }

  // Returns the failure instead of letting it escape, so a test can go on to inspect the record,
  // the staging area and the store after a failed run. A null result means the run finished.
  std::exception_ptr synchronize() {
    try {
      run(coordinator->activate(session));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  // Reads through the other device's transport, so the answer does not come from the transport the
  // coordinator is using.
  std::optional<std::string> remoteHead() { return run(other.transport->remoteHead(route)); }

  // The other device's clone of the remote, with change applied and pushed; its new head.
  std::string otherDevicePushes(const std::function<void(const QUrl&)>& change) {
    const QUrl clone = url("other.vaskmere");
    run(other.transport->clone(clone, route));
    // push is given only a route and a commit, so the bind is what ties the transport to this
    // clone. It has to come before the push.
    run(other.transport->bind(clone, route));
    change(clone);
    const std::string head = AccountDatabaseCoordinator::head(clone);
    run(other.transport->push(route, head));
    return head;
  }
  // The count runs from the start of the test and includes the publication in SetUp, so tests
  // expect 1 or compare with an earlier count, not with 0.
  int refsUpdates() const {
    int count = 0;
    for (const auto& request : remoteRequests(route.routeID)) count += isRefsUpdate(request) ? 1 : 0;
    return count;
  }
  static bool isRefsUpdate(const platform::testing::RecordedRequest& request) {
    // Both endings are needed: a path ending in "/refs-if" does not end in "/refs".
    return request.method == "PUT" && (request.path.ends_with("/refs") || request.path.ends_with("/refs-if"));
  }

  AccountKey account;
  APISession session;
  AccountRoute route;
  std::string seedHead;
  SyncDevice other{bench};
  SyncDevice device{bench};
  std::unique_ptr<LiveAccountLibrary> library;
  std::unique_ptr<AccountDatabaseCoordinator> coordinator;
};

// True only when the error is an Expected that matches accepts. A null error, meaning success, and
// an exception of another type both give false, so a run that wrongly succeeds fails the
// expectation too.
template <typename Expected>
bool endsWith(const std::exception_ptr& error, const std::function<bool(const Expected&)>& matches) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Expected& failure) {
    return matches(failure);
  } catch (...) {
  }
  return false;
}

TEST_F(SynchronizingOverTLSTest, APendingPushThatCannotBeSettledStopsBeforeAnyPull) {
  const std::string pending = AccountDatabaseCoordinator::head(library->live);
  // The record now claims an unfinished push, so the run has to ask the remote about that commit
  // before anything else, and the unreachable remote cannot answer.
  library->setPendingPush(pending);
  remotes.setUnreachable(route.routeID, true);

  const std::exception_ptr error = synchronize();
  EXPECT_TRUE(endsWith<Failure>(error, [](const Failure& f) { return f.kind() == Failure::Kind::unavailableRemote; }));
  EXPECT_TRUE(library->reached(CoordinatorStep::syncRecordRead));
  EXPECT_FALSE(library->reached(CoordinatorStep::syncPulled));
  const AccountRecord record = library->record();
  EXPECT_EQ(record.localState, AccountLocalState::dirtyUnsynced);
  // The pending commit must survive the failure: the next run, below, needs it to settle the push.
  EXPECT_EQ(record.pendingPushCommit, pending);
  EXPECT_TRUE(library->stagingEntries().isEmpty());
  EXPECT_EQ(refsUpdates(), 1) << "only the publication's";

  // Reachable again, the next run settles the pending commit and finishes.
  remotes.setUnreachable(route.routeID, false);
  EXPECT_EQ(synchronize(), nullptr);
  EXPECT_EQ(library->record().localState, AccountLocalState::ready);
  EXPECT_EQ(library->record().pendingPushCommit, std::nullopt);
}

TEST_F(SynchronizingOverTLSTest, APushWhoseConnectionDroppedIsSettledByReadingTheRemote) {
  struct Case {
    std::string name;
    // Scripts the remote; given the commit the run publishes and the remote head before the run,
    // returns the remote head to expect.
    std::function<std::string(const std::string& published, const std::string& before)> fault;
    // Whether the run ends with publicationUnknown, leaving the commit pending and the library
    // dirtyUnsynced.
    bool fails;
    // Whether the published commit ends up as the recorded remote head. It is false when the
    // update never landed, and also when it landed but the remote has since moved past it.
    bool recordsHead;
  };
  // These outlive the scripted callback, which holds them by reference, and are atomic so that it
  // may run on whichever thread serves the request.
  std::atomic<bool> afterUpdate = false;
  std::atomic<bool> advanced = false;
  const std::vector<Case> cases = {
      {"applied, then dropped",
       [&](const std::string& published, const std::string&) {
         remotes.remote(route.routeID).dropAfterNextRefsUpdate();
         return published;
       },
       false, true},
      {"dropped before it was applied",
       [&](const std::string&, const std::string& before) {
         remotes.dropNextRefsUpdate(route.routeID);
         return before;
       },
       true, false},
      {"applied, dropped, and the remote moved on",
       [&](const std::string&, const std::string&) {
         // Another writer's commit on top of the published one lands before the remote is read.
         const QUrl ahead = url("ahead.vaskmere");
         // The copy is taken while the live head is the commit about to be published, so the
         // commit added to it sits directly on top and can be pushed once that one has landed.
         AccountDatabaseCoordinator::copyDatabase(library->live, ahead);
         const std::string next = commitSetting(ahead, 7);
         addRemote(ahead, "origin", device.engine->remoteURL(route));
         remotes.remote(route.routeID).dropAfterNextRefsUpdate();
         // The first refs update is the coordinator's push. The next request of another kind is
         // the first sign of it reading the remote, and the other writer gets in just before that
         // is answered. The path is captured by value because the local variable is gone by then.
         remotes.remote(route.routeID).beforeEachRequest([&, ahead](const platform::testing::RecordedRequest& request) {
           if (isRefsUpdate(request)) {
             afterUpdate = true;
           } else if (afterUpdate && !advanced.exchange(true)) {
             Vaskmere writer(pathOf(ahead));
             writer.execute("SELECT vask_push('origin', 'main')");
           }
         });
         return next;
       },
       false, false},
  };
  // The order of the cases matters. Each one starts from the remote the previous one left, and the
  // last leaves it a commit ahead of the live library, so a case added after it would first have
  // something to pull.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index picks the note, 10, 11 or 12, so each run has a commit the remote does not
    // hold yet.
    makeLibrary(library->live, {noteKey(10 + int(&c - cases.data()))});
    const std::string published = AccountDatabaseCoordinator::head(library->live);
    const std::string expectedRemote = c.fault(published, remoteHead().value());

    const std::exception_ptr error = synchronize();
    // Cleared before the remote is read below, so that the check's own requests do not trigger the
    // script.
    remotes.remote(route.routeID).beforeEachRequest({});
    if (c.fails) {
      EXPECT_TRUE(endsWith<AccountSyncTransportFailure>(error, [](const AccountSyncTransportFailure& f) {
        return f.kind() == AccountSyncTransportFailure::Kind::publicationUnknown;
      }));
    } else {
      EXPECT_EQ(error, nullptr);
    }
    EXPECT_EQ(remoteHead(), expectedRemote);
    const AccountRecord record = library->record();
    EXPECT_EQ(record.pendingPushCommit, c.fails ? std::optional(published) : std::nullopt);
    // The first case leaves a recorded head, yet the second expects none: a run forgets the old
    // head once it means to push, and records a new one only when the remote is known to be at the
    // published commit.
    EXPECT_EQ(record.remoteHead, c.recordsHead ? std::optional(published) : std::nullopt);
    EXPECT_EQ(record.localState, c.fails ? AccountLocalState::dirtyUnsynced : AccountLocalState::ready);
    EXPECT_TRUE(library->stagingEntries().isEmpty());
    if (c.fails) {
      // This also brings the remote up to the live head, which the third case needs for its writer
      // to build on.
      EXPECT_EQ(synchronize(), nullptr) << "the next run publishes what this one could not";
    }
    library->steps.clear();
  }
}

TEST_F(SynchronizingOverTLSTest, AnotherDevicesPushIsMergedAndPublished) {
  otherDevicePushes([](const QUrl& clone) { makeLibrary(clone, {noteKey(5)}); });
  // Note 5 is only on the remote and note 6 only here, so neither side can simply take the other's
  // head. With the seed's notes 1 and 2 the merged library has four.
  makeLibrary(library->live, {noteKey(6)});

  EXPECT_EQ(synchronize(), nullptr);
  const std::string merged = AccountDatabaseCoordinator::head(library->live);
  EXPECT_EQ(remoteHead(), merged);
  EXPECT_EQ(noteRows(library->live).size(), 4u) << "both devices' notes";
  EXPECT_EQ(library->store->list().notes().size(), 4u) << "the store reopened on the merged library";
  // Calls 0 and 1 are the two checkpoints; the drain that lets the merge into the live file
  // follows them.
  EXPECT_EQ(library->lifecycle.calls.at(2), "drain preserving");
  const AccountRecord record = library->record();
  EXPECT_EQ(record.localState, AccountLocalState::ready);
  EXPECT_EQ(record.pendingPushCommit, std::nullopt);
  EXPECT_EQ(record.remoteHead, merged);
  EXPECT_TRUE(library->stagingEntries().isEmpty());
}

TEST_F(SynchronizingOverTLSTest, AHookThatThrowsBeforeThePushPublishesNothing) {
  makeLibrary(library->live, {noteKey(3)});
  const std::string intended = AccountDatabaseCoordinator::head(library->live);
  library->onHook = [](AccountDatabaseActivationPoint point) {
    if (point == AccountDatabaseActivationPoint::beforePush) throw std::runtime_error("stopped before the push");
  };
  // Taken after SetUp's publication, so any difference comes from this run alone.
  const int updatesBefore = refsUpdates();

  const std::exception_ptr error = synchronize();
  EXPECT_TRUE(endsWith<std::runtime_error>(
      error, [](const std::runtime_error& f) { return std::string(f.what()) == "stopped before the push"; }));
  EXPECT_EQ(refsUpdates(), updatesBefore);
  EXPECT_EQ(remoteHead(), seedHead);
  const AccountRecord record = library->record();
  // The intent to push is recorded before the hook runs, so the commit is pending although nothing
  // was sent. A later run can then ask the remote about it.
  EXPECT_EQ(record.pendingPushCommit, intended);
  EXPECT_EQ(record.remoteHead, std::nullopt);
  EXPECT_TRUE(library->stagingEntries().isEmpty());
}

TEST_F(SynchronizingOverTLSTest, ASettingBothSidesChangedFailsTheFirstMergeAndKeepsTheLiveLibrary) {
  otherDevicePushes([](const QUrl& clone) { commitSetting(clone, 2); });
  // This device changes the same row once staging has taken the remote's change.
  library->onStep = [this](CoordinatorStep step) {
    // The common value is 1, the remote has 2 and this device writes 3. Written before staging was
    // copied, the 3 would meet the remote's 2 during the pull; written now, it is met only by the
    // note merge.
    if (step == CoordinatorStep::syncPulled) commitSetting(library->live, 3);
  };

  const std::exception_ptr error = synchronize();
  EXPECT_NE(error, nullptr);
  // The counter rises before the merge is tried, so the refused merge is the one counted.
  EXPECT_EQ(library->merges, 1) << "the second merge does not run";
  EXPECT_FALSE(library->reached(CoordinatorStep::syncMergedIntoLive));
  EXPECT_EQ(settingOf(library->live), "3");
  EXPECT_EQ(library->lifecycle.calls.back(), "reopen " + pathOf(library->live));
  EXPECT_TRUE(library->store->isDatabaseReady());
  EXPECT_TRUE(library->stagingEntries().isEmpty());
  const AccountRecord record = library->record();
  EXPECT_EQ(record.localState, AccountLocalState::dirtyUnsynced);
  // The run fails before it settles on a commit to push, so there is nothing for the next run to
  // reconcile.
  EXPECT_EQ(record.pendingPushCommit, std::nullopt);
}

}  // namespace
}  // namespace synchronizing_over_tls_test
}  // namespace pallimer::testing
