// An account whose database is already this device's live library, shown by a real note store on
// the real worker, for the synchronization's tests: the registry names the account active with its
// route, and a coordinator over a transport of the test's choice runs activate(), which reuses the
// live file and synchronizes it. The note store is reached through a recording lifecycle, the note
// merge's pull through a seam that can refuse the next merge, and the steps reached are recorded.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QDir>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/note_database/tests/library_fixture.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/await_blocking.h"

namespace pallimer::testing {

// The text of a note id as the notes table stores it.
inline std::string noteKey(int n) { return noteID(n).upperText(); }

class LiveAccountLibrary {
 public:
  // The account's library at its registry path, a copy of seed or else notes 1 and 2, is the
  // active database.
  LiveAccountLibrary(const QUrl& libraryFolder, const AccountRoute& route, const std::optional<QUrl>& seed = {})
      : registry(std::make_shared<AccountRegistry>(libraryFolder)), route_(route) {
    const std::optional<AccountRoute> registered = route;
    platform::testing::awaitBlocking(registry->ensureAccount(route.account, registered));
    const std::optional<AccountKey> key = route.account;
    live = platform::testing::awaitBlocking(registry->databaseURL(key));
    if (seed) {
      AccountDatabaseCoordinator::copyDatabase(*seed, live);
    } else {
      makeLibrary(live, {noteKey(1), noteKey(2)});
    }
    const std::optional<QUrl> candidate = live;
    const std::optional<std::string> noCommit;
    const AccountSwitchJournal journal =
        platform::testing::awaitBlocking(registry->beginSwitch(key, candidate, noCommit, false, false));
    platform::testing::awaitBlocking(registry->finishSwitch(journal));
    store = std::make_unique<NoteStore>(harness.environment(noteDatabaseWorkerOpener()), live, false);
    if (!waitUntil([&] { return store->isDatabaseReady() || store->lastError(); }) || !store->isDatabaseReady()) {
      throw std::runtime_error("the note store did not open the live library");
    }
    settle();
    lifecycle.forwardTo = store.get();
  }

  std::unique_ptr<AccountDatabaseCoordinator> coordinator(const BackendEnvironment& environment,
                                                          std::shared_ptr<AccountSyncing> transport) {
    auto merge = [this](Vaskmere& target, const std::function<void()>& operation) {
      ++merges;
      if (refuseNextMerge) {
        refuseNextMerge = false;
        throw std::runtime_error("merge refused");
      }
      AccountNoteMerge::pull(target, operation);
    };
    auto hook = [this](AccountDatabaseActivationPoint point) {
      if (onHook) onHook(point);
    };
    auto probe = [this](CoordinatorStep step) {
      steps.push_back(step);
      if (onStep) onStep(step);
    };
    return std::make_unique<AccountDatabaseCoordinator>(environment, registry, std::move(transport), nullptr,
                                                        lifecycle, merge, true, hook, probe);
  }

  APISession session() const {
    APISession session;
    session.expiresIn = 3600;
    session.userID = QString::fromStdString(route_.account.userID);
    return session;
  }

  AccountRecord record() {
    const std::optional<AccountRecord> found = platform::testing::awaitBlocking(registry->record(route_.account));
    if (!found) throw std::runtime_error("no record");
    return *found;
  }
  void setPendingPush(const std::string& commit) {
    const std::optional<std::string> pending = commit;
    platform::testing::awaitBlocking(registry->setPendingPushCommit(pending, route_.account));
  }
  void setRemoteHead(const std::string& head) {
    const std::optional<std::string> recorded = head;
    platform::testing::awaitBlocking(registry->setRemoteHead(recorded, route_.account));
  }
  // What the registry's staging area holds: nothing once every staging database is cleaned up.
  QStringList stagingEntries() const {
    const QString area = registry->layout().root() + "/" + QString::fromStdString(registry->layout().stagingPrefix());
    return QDir(area).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }
  bool reached(CoordinatorStep step) const { return std::find(steps.begin(), steps.end(), step) != steps.end(); }
  std::vector<std::string> shownNoteTexts() const {
    std::vector<std::string> texts;
    for (const document::Note& note : store->list().notes()) texts.push_back(note.document.plainText());
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  Harness harness;
  std::shared_ptr<AccountRegistry> registry;
  QUrl live;
  std::unique_ptr<NoteStore> store;
  RecordingLifecycle lifecycle;
  int merges = 0;
  bool refuseNextMerge = false;
  std::function<void(AccountDatabaseActivationPoint)> onHook;
  std::function<void(CoordinatorStep)> onStep;
  std::vector<CoordinatorStep> steps;

 private:
  AccountRoute route_;
};

}  // namespace pallimer::testing
