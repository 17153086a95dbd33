// One device for the coordinator's process tests: a note store over the library under this
// process's XDG_DATA_HOME (opened by its start-up restore) and an account database coordinator
// over it. Commands come one per line on stdin and each is answered with one line on stdout:
//   open                     start-up restore; "ready <notes shown>" or "error <text>"
//   notes                    "notes <id>,<id>,..." as the store shows them, sorted
//   delete                   marks the active account deleted; "deleted"
//   kill-at <step>           SIGKILLs this process when the coordinator reaches the named step
//   kill-in-registry-write <beforeReplace|afterReplace>
//                            SIGKILLs this process inside the next registry write
//   leave                    ends the session: "left" or "error <text>"
//   quit
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <string>

#include <QDir>
#include <QProcessEnvironment>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "app/note_store/error_description.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/await_blocking.h"

namespace pallimer::testing {
namespace {

using platform::testing::awaitBlocking;

struct Device {
  Device() {
    const QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    libraryFolder = QDir(variables.value("XDG_DATA_HOME")).filePath("GlimmerfoldNotes");
    NoteStoreEnvironment environment = harness.environment(noteDatabaseWorkerOpener());
    environment.arguments = {"driver"};
    environment.folders = platform::ApplicationFolders::fromEnvironment(variables);
    store = std::make_unique<NoteStore>(std::move(environment), std::nullopt, false);
  }

  std::shared_ptr<AccountRegistry> registry() {
    AccountRegistry::WriteHook hook;
    if (killInWrite) {
      hook = [point = *killInWrite](AccountRegistry::WritePoint reached) {
        if (reached == point) ::kill(::getpid(), SIGKILL);
      };
    }
    return std::make_shared<AccountRegistry>(QUrl::fromLocalFile(libraryFolder), std::nullopt, hook);
  }

  std::string open() {
    const std::optional<QUrl> none;
    awaitBlocking(store->restoreCurrentLocalDatabase(none, false, none));
    if (!store->isDatabaseReady()) return "error " + store->lastError().value_or("not ready");
    return "ready " + std::to_string(store->notes().size());
  }

  std::string notes() const {
    std::vector<std::string> ids;
    for (const document::Note& note : store->notes()) ids.push_back(note.id.upperText());
    std::sort(ids.begin(), ids.end());
    std::string line = "notes ";
    for (std::size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
    return line;
  }

  std::string markDeleted() {
    const std::shared_ptr<AccountRegistry> plain = registry();
    const AccountRegistrySnapshot snapshot = awaitBlocking(plain->load());
    if (!snapshot.activeAccount) return "error no active account";
    awaitBlocking(plain->markAccountDeleted(*snapshot.activeAccount));
    return "deleted";
  }

  std::string leave() {
    CoordinatorStepProbe probe;
    if (killAt) {
      probe = [step = *killAt](CoordinatorStep reached) {
        if (coordinatorStepName(reached) == step) ::kill(::getpid(), SIGKILL);
      };
    }
    AccountDatabaseCoordinator coordinator(BackendEnvironment{"test-environment", QUrl("https://sync.example.com/"), false},
                                           registry(), std::make_shared<ScriptedAccountSyncing>(), nullptr, *store,
                                           nullptr, true, {}, probe);
    try {
      awaitBlocking(coordinator.retainLocalNotesAfterSession());
    } catch (...) {
      return "error " + describeError(std::current_exception());
    }
    return "left";
  }

  Harness harness;
  QString libraryFolder;
  std::unique_ptr<NoteStore> store;
  std::optional<std::string> killAt;
  std::optional<AccountRegistry::WritePoint> killInWrite;
};

int run() {
  Device device;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string command = line.substr(0, line.find(' '));
    const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    std::string answer;
    if (command == "open") answer = device.open();
    else if (command == "notes") answer = device.notes();
    else if (command == "delete") answer = device.markDeleted();
    else if (command == "kill-at") {
      device.killAt = argument;
      answer = "armed";
    } else if (command == "kill-in-registry-write") {
      device.killInWrite = argument == "afterReplace" ? AccountRegistry::WritePoint::afterReplace
                                                      : AccountRegistry::WritePoint::beforeReplace;
      answer = "armed";
    } else if (command == "leave") answer = device.leave();
    else if (command == "quit") return 0;
    else answer = "error unknown command " + command;
    std::cout << answer << std::endl;
  }
  return 0;
}

}  // namespace
}  // namespace pallimer::testing

int main() { return pallimer::testing::run(); }
