// A quit through the delegate while the account syncs: the pending sync and the head checks stand
// aside before the flush; a flush that succeeds ends the process with nothing synced meanwhile,
// one that fails keeps the application running and lets the checks resume at once. The sync
// controller is the real one over a signed-in session and the scripted coordinator; the store
// runs on the fake library, whose last commit can be made to fail.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_settings/account_settings_model.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "app/sync_scheduling/testing/scripted_account_sync_coordinator.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"
#include "ui/app/app_delegate.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Coordinator = testing::ScriptedAccountSyncCoordinator;
using Op = Coordinator::Operation;

TEST(AccountQuit, SyncStandsAsideForTheFlushAndResumesWhenTheQuitIsRefused) {
  struct Case {
    const char* name;
    bool flushFails;
    bool terminates;
    int headReadsAfterTheFlush;
  };
  const Case cases[] = {
      {"the flush succeeds", false, true, 0},
      {"the flush fails", true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::coreApplication();
    testing::Harness harness;
    testing::AccountSessionBench bench;
    bench.signedIn();
    QTemporaryDir folder;
    auto registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(folder.path()));
    auto coordinator = std::make_shared<Coordinator>(harness.clock, registry, testing::AccountSessionBench::kEnvironment);
    auto controller = std::make_shared<AccountSyncController>(bench.session, coordinator, 2.0, harness.clock,
                                                              [] { return testing::AccountSessionBench::kStart; });
    controller->connectLifecycle(registry);
    AccountSettingsModel::Setup setup;
    setup.syncController = controller;
    AccountSettingsModel model(std::move(setup));
    harness.fake.library->commits.push_back(NoteCommit{"aaaa1111", "Seed", std::nullopt, {}});
    auto store = harness.openStore();
    AppDelegate delegate;
    delegate.configureNoteLinks(*store, [] {});
    delegate.setAccountSettings(&model);
    QSignalSpy terminated(&delegate, &AppDelegate::terminate);

    // Activated, with head checks running and a sync due two seconds after a local commit.
    controller->refresh(bench.account());
    ASSERT_TRUE(platform::testing::runUntil([&] { return controller->activation() && !controller->isActivating(); }));
    controller->setChangeChecksActive(true);
    harness.advance(100);
    ASSERT_TRUE(platform::testing::runUntil([&] { return coordinator->count(Op::remoteHead) == 1; }));
    controller->localNotesCommitted();

    if (c.flushFails) {
      harness.fake.library->failingCall = "checkpoint";
      harness.fake.library->failNext = "disk full";
    }
    const int activations = coordinator->count(Op::activate);
    const int headReads = coordinator->count(Op::remoteHead);
    delegate.requestQuit();
    ASSERT_TRUE(platform::testing::runUntil([&] { return !delegate.terminationGate().terminationPending(); }));
    harness.advance(3000);
    platform::testing::runUntil([&] { return coordinator->count(Op::remoteHead) >= headReads + c.headReadsAfterTheFlush; });
    EXPECT_EQ(terminated.count(), c.terminates ? 1 : 0);
    EXPECT_EQ(coordinator->count(Op::activate), activations) << "synced while quitting";
    EXPECT_EQ(coordinator->count(Op::remoteHead), headReads + c.headReadsAfterTheFlush);
    delegate.setAccountSettings(nullptr);
    controller->refresh(std::nullopt);
    testing::settle();
  }
}

}  // namespace
}  // namespace pallimer
