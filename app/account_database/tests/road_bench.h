// A data home over a real registry and a real note store (through a recording lifecycle), with a
// scripted transport and provisioning, for the tests of which road an activation takes.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/account_database/tests/test_accounts.h"
#include "app/account_sync/testing/scripted_account_sync_provisioning.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "app/note_database/tests/library_fixture.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {

using platform::testing::awaitBlocking;

// The route is kAlice's own, as the activation requires: the resuming rows show that a ready
// status whose route names another user or another environment is refused as invalidRoute.
inline const AccountRoute kRoute{kAlice, "route-alice", 3};

inline APISession aliceSession(std::int64_t expiresIn = 3600) {
  return APISession{platform::SecretText("token-alice"), expiresIn, "alice", "device-1"};
}

// Passing std::nullopt gives a service that says ready but names no route, which a resume with a
// recorded reservation refuses as invalidRoute.
inline RemoteStatus ready(std::optional<AccountRoute> route) { return RemoteStatus{RemotePhase::ready, route, std::nullopt, 3}; }

// A data home whose library folder holds the registry, the anonymous library and the account
// databases; the store opens what the registry names active, once the row has arranged it.
struct RoadBench {
  // Both callbacks capture this, so a bench has to stay at the address where it was built. They
  // read failsNextWrite and actions at the moment they run, which lets a test arm them long after
  // construction.
  RoadBench()
      : library(QString::fromStdString(folder.path("data/GlimmerfoldNotes").string())),
        registry(std::make_shared<AccountRegistry>(QUrl::fromLocalFile(library), std::nullopt,
                                                   [this](AccountRegistry::WritePoint point) {
                                                     // Only the beforeReplace point uses up the flag; a
                                                     // write passing through another point returns here
                                                     // and leaves it armed.
                                                     if (point != AccountRegistry::WritePoint::beforeReplace ||
                                                         !failsNextWrite) {
                                                       return;
                                                     }
                                                     // Cleared before the throw, so exactly one write
                                                     // fails. The registry writes that follow, such as
                                                     // those of a second activation, go through.
                                                     failsNextWrite = false;
                                                     throw std::runtime_error("injected: registry write");
                                                   })),
        coordinator(BackendEnvironment{"test-environment", QUrl("https://sync.example.com/"), false}, registry,
                    transport, provisioning, lifecycle, &AccountNoteMerge::pull, true, {},
                    [this](CoordinatorStep step) {
                      const auto found = actions.find(step);
                      if (found == actions.end()) return;
                      // The action is moved out and its entry erased before it runs. Erasing first
                      // would destroy it, and erasing afterwards would drop an action that it had
                      // itself registered for the same step. A step reached twice therefore finds
                      // nothing the second time, even if the action threw.
                      const std::function<void()> action = std::move(found->second);
                      actions.erase(found);
                      action();
                    }) {
    // The account's remote holds one note.
    transport->effects["clone"] = [](const ScriptedAccountSyncing::Call& call) {
      // The note is number 1, while the resuming tests put number 2 in the local library, so the
      // rows tell which side a note came from.
      makeLibrary(call.database, {noteID(1).upperText()});
    };
  }

  // Call this after the registry and the library files are arranged and before any activation.
  // XDG_DATA_HOME is the parent of library, so that the store and the registry work on the same
  // files.
  void openStore() {
    NoteStoreEnvironment environment = harness.environment(noteDatabaseWorkerOpener());
    environment.arguments = {"test"};
    QProcessEnvironment variables;
    variables.insert("XDG_DATA_HOME", QString::fromStdString(folder.path("data").string()));
    environment.folders = platform::ApplicationFolders::fromEnvironment(variables);
    store = std::make_unique<NoteStore>(std::move(environment), std::nullopt, false);
    const std::optional<QUrl> none;
    awaitBlocking(store->restoreCurrentLocalDatabase(none, false, none));
    // A failure here returns from openStore alone: the caller goes on, with the lifecycle not yet
    // forwarding to the store.
    ASSERT_TRUE(store->isDatabaseReady());
    // The lifecycle only borrows the store. Since the first open went to the store directly, the
    // lifecycle has no record of it.
    lifecycle.forwardTo = store.get();
  }

  // account's record with route and, when present, its database file.
  QUrl enroll(const AccountKey& account, std::optional<AccountRoute> route, bool present) {
    awaitBlocking(registry->ensureAccount(account, route));
    const std::optional<AccountKey> key = account;
    const QUrl database = awaitBlocking(registry->databaseURL(key));
    // With present false the returned URL names a file that this call does not create; with true
    // the file is a library without notes.
    if (present) makeLibrary(database, {});
    return database;
  }

  // account becomes the active one, its database file present.
  void makeActive(const AccountKey& account, std::optional<AccountRoute> route, bool needsImport = false) {
    const std::optional<QUrl> candidate = enroll(account, route, true);
    const std::optional<AccountKey> key = account;
    // finishSwitch has to follow, because a switch left pending makes the next beginSwitch fail as
    // switchInProgress.
    const AccountSwitchJournal journal =
        awaitBlocking(registry->beginSwitch(key, candidate, std::nullopt, needsImport, false));
    awaitBlocking(registry->finishSwitch(journal));
  }

  // Gives the raw bytes, so a test can show that the registry was not rewritten at all. A file
  // that cannot be opened reads as an empty string, so two reads of an absent registry compare
  // equal.
  std::string registryBytes() const {
    std::ifstream in(folder.path("data/GlimmerfoldNotes/.pallimer/registry-v1.json"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The activation names a candidate in staging that the store now shows, alice active on it.
  void expectSwitchedTo(const std::optional<AccountDatabaseActivation>& activation, const std::optional<AccountRoute>& route) {
    // Guards the dereferences below; without an activation the remaining checks are skipped.
    ASSERT_TRUE(activation);
    EXPECT_EQ(store->databaseURL(), activation->databaseURL);
    EXPECT_TRUE(pathOf(activation->databaseURL).starts_with(library.toStdString() + "/AccountSync/staging/"));
    EXPECT_EQ(activation->route, route);
    const AccountRegistrySnapshot snapshot = awaitBlocking(registry->load());
    EXPECT_EQ(snapshot.activeAccount, kAlice);
    // The snapshot is loaded now, after the activation was formed, so a registry change in between
    // that moved the generation fails here.
    EXPECT_EQ(snapshot.generation, activation->registryGeneration);
  }
  // Reads the registry anew at each call and returns a value, so a record taken before an
  // activation stays as it was for comparison afterwards.
  std::optional<AccountRecord> aliceRecord() { return awaitBlocking(registry->record(kAlice)); }
  // Counts the direct entries of the staging folder without descending into them. If the folder
  // does not exist, the error code is set, the loop never starts and the result is 0.
  int stagingFolders() const {
    const std::filesystem::path staging = folder.path("data/GlimmerfoldNotes/AccountSync/staging");
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator(staging, error); !error && it != std::filesystem::directory_iterator();
         ++it) {
      ++count;
    }
    return count;
  }

  // Runs action once when the coordinator reaches step.
  void at(CoordinatorStep step, std::function<void()> action) { actions[step] = std::move(action); }

  // Members are built in the order declared here, and the constructor depends on it: the Qt
  // application comes first, folder gives library its path, library gives the registry its URL,
  // and the coordinator, which takes the registry, transport, provisioning and lifecycle, comes
  // last. Destruction runs in reverse, so the coordinator goes before the store, and the store
  // before the lifecycle that points to it.
  QCoreApplication& application = platform::testing::coreApplication();
  bool failsNextWrite = false;
  // Holds one action per step: calling at() again for a step replaces an action that has not run
  // yet.
  std::map<CoordinatorStep, std::function<void()>> actions;
  TemporaryFolder folder;
  Harness harness;
  QString library;
  std::shared_ptr<AccountRegistry> registry;
  std::shared_ptr<ScriptedAccountSyncing> transport = std::make_shared<ScriptedAccountSyncing>();
  std::shared_ptr<ScriptedAccountSyncProvisioning> provisioning = std::make_shared<ScriptedAccountSyncProvisioning>();
  RecordingLifecycle lifecycle;
  std::unique_ptr<NoteStore> store;
  AccountDatabaseCoordinator coordinator;
};

}  // namespace pallimer::testing
