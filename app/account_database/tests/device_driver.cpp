// One device for the coordinator's and the sync's process tests: a note store over the library
// under this process's XDG_DATA_HOME (opened by its start-up restore), an account database
// coordinator over it, and once signed in a session and the account sync services. Commands come
// one per line on stdin and each is answered with one line on stdout:
//   open                     start-up restore; "ready <notes shown>" or "error <text>"
//   notes                    "notes <id>,<id>,..." as the store shows them, sorted
//   delete                   marks the active account deleted; "deleted"
//   kill-at <step>           SIGKILLs this process when the coordinator reaches the named step of
//                            leave, activate or decide
//   kill-in-registry-write <beforeReplace|afterReplace> [<step>]
//                            SIGKILLs this process inside the next registry write; with a step,
//                            inside the first one after the coordinator reached that step
//   kill-in-merge <step> <merge step>
//                            SIGKILLs this process at the first named step of a note merge after
//                            the coordinator reached the step
//   kill-after <milliseconds>
//                            SIGKILLs this process that long after this command, whatever it does
//   save-at <step> <n> <updated_at> <text>
//                            when the coordinator reaches the step, saves as "save" does before
//                            it goes on (before a kill armed at the same step)
//   leave                    ends the session: "left" or "error <text>"
//   sign-in [<route> <generation>]
//                            signs in against the test's fake account service and builds the
//                            account sync services over the store; with a route, also binds the
//                            store's library to it: "signed-in"
//   sign-in <user>           signs in as sign-in does, as the user the fake binds its next Apple
//                            login to, which must be this one: "signed-in" or "error signed in as
//                            <the session's user>"
//   activate                 the coordinator's activation with the signed-in session: "activated
//                            <database path relative to the library folder> <registry generation>"
//                            or "error <text>"
//   decide <add|keep-separate> [<user>]
//                            the coordinator carries out the answer about another account's notes
//                            for the signed-in account, or without a sign-in for that user of the
//                            test environment: "decided <database path relative to the library
//                            folder>" or "error <text>"
//   remote-head              the account remote's head for the last activation: "remote-head
//                            <hash>", "remote-head -" when it has none
//   save <n> <updated_at> <text>
//                            note n created or edited through the store, updated at that instant,
//                            and committed by the store: "saved" once the commit is acknowledged
//   edit <n> <updated_at> <text>, archive <n> <at>, remove <n>
//                            writes note n of the store's library through NoteDatabase and commits:
//                            "written"
//   push, pull               through the sync services' transport: "pushed", "pulled"
//   rows                     "rows " and the notes rows, byte-exact: each column in hex ("-" for
//                            NULL) separated by ",", rows by "|", in id order
//   merges                   "merges <commits named "Merge notes by latest write" in the history>"
//   head                     "head <the store's library's head commit>"
//   damage                   zeroes a tenth of the library file the registry names active, from its
//                            middle on; sent before "open", while no store has it open: "damaged"
//   prepare-remote-restore   the store prepares a restore from the account's remote copy with the
//                            signed-in session and the sign-in's coordinator: "prepared <the
//                            downloaded copy relative to the library folder>" or "error <text>"
//   confirm-remote-restore [<point>]
//                            consents to the prepared restore and restores: "restored <attempt
//                            folder relative to the library folder>" or "error <text>"; with a
//                            restore storage point (candidateReady, ..., sourceClosed,
//                            readyToInstall, ...), the account's record in the registry takes the
//                            next catalog generation of its route when the restore reaches it
//   flags                    the sign-in's coordinator: "flags <operation in progress>
//                            <recovery holds it>", each 0 or 1
//   quit
// sign-in reads the test's services from the environment: PALLIMER_DRIVER_ACCOUNT_ORIGIN and
// PALLIMER_DRIVER_ACCOUNT_CA (a PEM file) for the account service, PALLIMER_DRIVER_SYNC_ORIGIN for
// the sync service; the engine and the provisioning client trust the sync service through
// VASKMERE_CA_FILE.
#include <signal.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_sync/note_merge/note_merge_step_probe.h"
#include "app/account_sync/note_merge/tests/note_merge_fixture.h"
#include "app/account_session/testing/account_session_bench.h"
#include "app/account_database/account_sync_services.h"
#include "app/account_sync/sql_text_literal.h"
#include "app/note_database/tests/library_fixture.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "app/account_state/account_registry_store.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_restore_consent.h"
#include "app/note_store/error_description.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/await_blocking.h"

namespace pallimer::testing {
namespace {

using platform::testing::awaitBlocking;

void killThisProcess() { ::kill(::getpid(), SIGKILL); }

// The note merge's probe is a plain function: the step it kills at lives here.
std::string mergeKillStep;
void killAtMergeStep(std::string_view step) {
  if (step == mergeKillStep) killThisProcess();
}

// A save armed for a coordinator step.
struct ArmedSave {
  std::string step;
  int n = 0;
  std::string updatedAt, text;
};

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
      hook = [this, point = *killInWrite](AccountRegistry::WritePoint reached) {
        if (reached == point && !killInWriteAfter) killThisProcess();
      };
    }
    return std::make_shared<AccountRegistry>(QUrl::fromLocalFile(libraryFolder), std::nullopt, hook);
  }

  std::string open() {
    const std::optional<QUrl> none;
    awaitBlocking(store->restoreCurrentLocalDatabase(none, false, none));
    if (!store->isDatabaseReady()) return "error " + store->lastError().value_or("not ready");
    return "ready " + std::to_string(store->list().notes().size());
  }

  std::string notes() const {
    std::vector<std::string> ids;
    for (const document::Note& note : store->list().notes()) ids.push_back(note.id.upperText());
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

  // At each step: the saves armed for it, then the kill armed there, or the arming of a kill in
  // the next registry write or note merge.
  CoordinatorStepProbe probe() {
    return [this](CoordinatorStep reached) {
      const std::string_view step = coordinatorStepName(reached);
      for (const ArmedSave& armed : armedSaves) {
        if (armed.step == step) save(armed.n, armed.updatedAt, armed.text);
      }
      if (killAt && *killAt == step) killThisProcess();
      if (killInWriteAfter && *killInWriteAfter == step) killInWriteAfter.reset();
      if (killInMergeAfter && *killInMergeAfter == step) noteMergeStepProbe = killAtMergeStep;
    };
  }

  // A coordinator for work that reaches no service: its transport is scripted.
  AccountDatabaseCoordinator offlineCoordinator() {
    return AccountDatabaseCoordinator(BackendEnvironment{"test-environment", QUrl("https://sync.example.com/"), false},
                                      registry(), std::make_shared<ScriptedAccountSyncing>(), nullptr, *store, nullptr,
                                      true, {}, probe());
  }

  std::string leave() {
    AccountDatabaseCoordinator coordinator = offlineCoordinator();
    try {
      awaitBlocking(coordinator.retainLocalNotesAfterSession());
    } catch (...) {
      return "error " + describeError(std::current_exception());
    }
    return "left";
  }

  std::string signIn() {
    // A sign-in after another drops the services over the earlier session before that session.
    services.reset();
    const QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    std::stringstream pem;
    pem << std::ifstream(variables.value("PALLIMER_DRIVER_ACCOUNT_CA").toStdString()).rdbuf();
    account = std::make_unique<AccountSessionBench>(
        AccountServiceAddress{variables.value("PALLIMER_DRIVER_ACCOUNT_ORIGIN").toStdString(), pem.str()});
    account->signedIn();
    signedInAccount = AccountKey{AccountSessionBench::kEnvironment,
                                 awaitBlocking(account->session->ensureFresh()).userID.toStdString()};
    // The provisioning client trusts the sync service's test CA, as the engine does through the file.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(variables.value("VASKMERE_CA_FILE")));
    QSslConfiguration::setDefaultConfiguration(tls);
    configuration.environmentID = AccountSessionBench::kEnvironment;
    configuration.syncOrigin = variables.value("PALLIMER_DRIVER_SYNC_ORIGIN");
    services = AccountSyncServices::make(configuration, account->session, QUrl::fromLocalFile(libraryFolder), *store);
    return "signed-in";
  }

  std::string signIn(const std::string& user) {
    signIn();
    if (signedInAccount.userID != user) return "error signed in as " + signedInAccount.userID;
    return "signed-in";
  }

  std::string signIn(const std::string& routeID, std::int64_t generation) {
    signIn();
    route = AccountRoute{signedInAccount, routeID, generation};
    const APISession session = awaitBlocking(account->session->ensureFresh());
    awaitBlocking(services->transport->install(session, route->account, *route, std::nullopt));
    awaitBlocking(services->transport->bind(store->databaseURL().value(), *route));
    return "signed-in";
  }

  // The sign-in's services, with this driver's registry and probe, so kills reach the activation.
  AccountDatabaseCoordinator coordinator() {
    return AccountDatabaseCoordinator(AccountSyncServices::environmentOf(configuration), registry(),
                                      services->transport, services->provisioning, *store, &AccountNoteMerge::pull,
                                      true, {}, probe());
  }

  std::string activate() {
    const APISession session = awaitBlocking(account->session->ensureFresh());
    AccountDatabaseCoordinator activating = coordinator();
    activation = awaitBlocking(activating.activate(session));
    route = activation->route;
    return "activated " + QDir(libraryFolder).relativeFilePath(activation->databaseURL.toLocalFile()).toStdString() +
           " " + std::to_string(activation->registryGeneration);
  }

  std::string decide(const std::string& answer, const std::string& user) {
    const OtherAccountNotesDecision decision =
        answer == "add" ? OtherAccountNotesDecision::add : OtherAccountNotesDecision::keepSeparate;
    const AccountKey key = services ? signedInAccount : AccountKey{"test-environment", user};
    AccountDatabaseCoordinator deciding = services ? coordinator() : offlineCoordinator();
    try {
      awaitBlocking(deciding.prepareOtherAccountDecision(decision, key));
    } catch (...) {
      return "error " + describeError(std::current_exception());
    }
    return "decided " + QDir(libraryFolder).relativeFilePath(store->databaseURL().value().toLocalFile()).toStdString();
  }

  std::string remoteHead() {
    AccountDatabaseCoordinator asking = coordinator();
    const std::optional<std::string> head = awaitBlocking(asking.remoteHead(activation.value()));
    return "remote-head " + head.value_or("-");
  }

  // Through the store as the editor saves, at the instant given; answered once the store's own
  // commit holds it.
  std::string save(int n, const std::string& updatedAt, const std::string& text) {
    const document::NoteTime at(
        std::chrono::seconds(QDateTime::fromString(QString::fromStdString(updatedAt), Qt::ISODate).toSecsSinceEpoch()));
    // The store's clock moves one second before each reading.
    harness.wallTime = at - std::chrono::seconds(1);
    const document::Uuid id = noteID(n);
    const document::SemanticDocument document = document::SemanticDocument::legacy(text, id);
    if (store->list().index(id)) {
      if (!store->updateDocument(id, document, std::nullopt)) return "error not saved";
    } else {
      store->newNote(document::Note{id, document, at, at}, false);
    }
    const std::optional<std::string> head = awaitBlocking(store->checkpoint("Edit"));
    return head ? "saved" : "error not saved";
  }

  // The store's library, on a handle of its own beside the store's.
  NoteDatabase library() const { return NoteDatabase(store->databaseURL().value().toLocalFile().toStdString()); }

  // A change to the store's library, committed.
  std::string write(const std::function<void(Vaskmere&)>& change) const {
    NoteDatabase database = library();
    change(database.db());
    commitAll(database.db(), "Edit");
    return "written";
  }

  std::string push() {
    std::string head;
    {
      NoteDatabase database = library();
      head = headOf(database.db()).value();
    }
    awaitBlocking(services->transport->push(*route, head));
    return "pushed";
  }

  std::string pull() {
    awaitBlocking(services->transport->pull(*route));
    return "pulled";
  }

  std::string rows() const {
    NoteDatabase database = library();
    std::string line = "rows ";
    bool firstRow = true;
    for (const Vaskmere::Row& row : noteRows(database.db())) {
      line += firstRow ? "" : "|";
      firstRow = false;
      for (std::size_t column = 0; column < row.size(); ++column) {
        line += column ? "," : "";
        line += row[column] ? QByteArray::fromStdString(*row[column]).toHex().toStdString() : "-";
      }
    }
    return line;
  }

  std::string head() const {
    NoteDatabase database = library();
    return "head " + headOf(database.db()).value_or("-");
  }

  std::string merges() const {
    NoteDatabase database = library();
    return "merges " + std::to_string(countOf(commitMessages(database.db()), AccountNoteMerge::kMergeMessage));
  }

  // Restoring the library from the account's remote copy, with the coordinator the sign-in built.
  std::string relativeToLibrary(const QUrl& url) const {
    return QDir(libraryFolder).relativeFilePath(url.toLocalFile()).toStdString();
  }

  std::string damage() {
    const QString path = awaitBlocking(registry()->activeDatabaseURL()).toLocalFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return "error cannot open " + path.toStdString();
    // A tenth from the middle on: the engine still opens the file, and its checks find it damaged.
    const qint64 size = file.size();
    file.seek(size / 2);
    file.write(QByteArray(size / 10, '\0'));
    return "damaged";
  }

  std::string prepareRemoteRestore() {
    // The harness only records the start-up's hand-over of backups; the restore needs the
    // registry that the product's hand-over gives the store.
    store->configureLibraryBackups(services->registry);
    const APISession session = awaitBlocking(account->session->ensureFresh());
    const platform::CancellationToken running;
    proposal = awaitBlocking(store->prepareRemoteLibraryRestore(session, services->coordinator, running));
    return "prepared " + relativeToLibrary(proposal->copy.file.databaseURL);
  }

  // Synchronous, as the storage calls its hook on its own executor: the registry file is written
  // under its lock like any other process would.
  void moveRecordRoute() const {
    AccountRegistryStore registryFile(QUrl::fromLocalFile(libraryFolder));
    const AccountRegistrySnapshot snapshot = registryFile.load();
    AccountRoute moved = snapshot.record(*snapshot.activeAccount)->route.value();
    moved.catalogGeneration += 1;
    registryFile.ensureAccount(*snapshot.activeAccount, moved);
  }

  std::string confirmRemoteRestore(const std::string& pointName) {
    static constexpr std::array<std::string_view, LibraryRecoveryStorage::kPoints.size()> kPointNames = {
        "candidateReady", "evidenceCopied",         "evidenceSealed", "sourceClosed",          "readyToInstall",
        "beforeDirectorySync", "beforeInstalledJournal", "installed",  "beforeActiveValidation", "activated"};
    std::shared_ptr<LibraryRecoveryStorage> storage;
    if (!pointName.empty()) {
      const auto named = std::find(kPointNames.begin(), kPointNames.end(), pointName);
      if (named == kPointNames.end()) return "error unknown point " + pointName;
      const LibraryRecoveryStorage::Point at = LibraryRecoveryStorage::kPoints[named - kPointNames.begin()];
      storage = std::make_shared<LibraryRecoveryStorage>(
          QUrl::fromLocalFile(libraryFolder), [this, at](LibraryRecoveryStorage::Point reached, const QString&) {
            if (reached == at) moveRecordRoute();
          });
    }
    const APISession session = awaitBlocking(account->session->ensureFresh());
    const LibraryRemoteRestoreConsent consent{proposal.value()};
    const LibraryRestoration restoration =
        awaitBlocking(store->restoreRemoteLibrary(consent, session, services->coordinator, storage));
    return "restored " + relativeToLibrary(restoration.artifactURL);
  }

  std::string flags() const {
    const bool held = awaitBlocking(services->coordinator->holdsLibraryRecovery());
    return "flags " + std::to_string(int(services->coordinator->operationInProgress())) + " " +
           std::to_string(int(held));
  }

  std::optional<LibraryRemoteRestoreProposal> proposal;

  Harness harness;
  QString libraryFolder;
  std::unique_ptr<NoteStore> store;
  std::optional<std::string> killAt;
  std::optional<AccountRegistry::WritePoint> killInWrite;
  std::optional<std::string> killInWriteAfter;  // the write kill waits for this step
  std::optional<std::string> killInMergeAfter;
  std::vector<ArmedSave> armedSaves;
  std::unique_ptr<AccountSessionBench> account;
  AccountKey signedInAccount;  // the session's user
  AccountConfiguration configuration;
  std::optional<AccountSyncServices> services;
  std::optional<AccountRoute> route;
  std::optional<AccountDatabaseActivation> activation;
};

// The words of a command's argument: the first count - 1 split at spaces, the rest as one.
std::vector<std::string> words(const std::string& argument, std::size_t count) {
  std::vector<std::string> split;
  std::size_t at = 0;
  while (split.size() + 1 < count && argument.find(' ', at) != std::string::npos) {
    split.push_back(argument.substr(at, argument.find(' ', at) - at));
    at = argument.find(' ', at) + 1;
  }
  split.push_back(argument.substr(at));
  split.resize(count);
  return split;
}

std::string answer(Device& device, const std::string& command, const std::string& argument) {
  if (command == "open") return device.open();
  if (command == "notes") return device.notes();
  if (command == "delete") return device.markDeleted();
  if (command == "kill-at") {
    device.killAt = argument;
    return "armed";
  }
  if (command == "kill-in-registry-write") {
    const auto point = words(argument, 2);
    device.killInWrite = point[0] == "afterReplace" ? AccountRegistry::WritePoint::afterReplace
                                                    : AccountRegistry::WritePoint::beforeReplace;
    if (!point[1].empty()) device.killInWriteAfter = point[1];
    return "armed";
  }
  if (command == "kill-in-merge") {
    const auto steps = words(argument, 2);
    device.killInMergeAfter = steps[0];
    mergeKillStep = steps[1];
    return "armed";
  }
  if (command == "kill-after") {
    std::thread([delay = std::chrono::milliseconds(std::stoll(argument))] {
      std::this_thread::sleep_for(delay);
      killThisProcess();
    }).detach();
    return "armed";
  }
  if (command == "save-at") {
    const auto save = words(argument, 4);
    device.armedSaves.push_back({save[0], std::stoi(save[1]), save[2], save[3]});
    return "armed";
  }
  if (command == "leave") return device.leave();
  if (command == "sign-in" && argument.empty()) return device.signIn();
  if (command == "sign-in" && argument.find(' ') == std::string::npos) return device.signIn(argument);
  if (command == "sign-in") {
    const auto route = words(argument, 2);
    return device.signIn(route[0], std::stoll(route[1]));
  }
  if (command == "activate") return device.activate();
  if (command == "remote-head") return device.remoteHead();
  if (command == "decide") {
    const auto decision = words(argument, 2);
    return device.decide(decision[0], decision[1]);
  }
  if (command == "save") {
    const auto note = words(argument, 3);
    return device.save(std::stoi(note[0]), note[1], note[2]);
  }
  if (command == "edit") {
    const auto note = words(argument, 3);
    return device.write([&](Vaskmere& database) { putRows(database, {noteRow(std::stoi(note[0]), note[2], note[1])}); });
  }
  if (command == "archive") {
    const auto note = words(argument, 2);
    return device.write([&](Vaskmere& database) {
      database.execute("UPDATE notes SET updated_at = " + sqlTextLiteral(note[1]) +
                       ", archived_at = " + sqlTextLiteral(note[1]) +
                       " WHERE id = " + sqlTextLiteral(noteID(std::stoi(note[0])).upperText()));
    });
  }
  if (command == "remove") {
    return device.write([&](Vaskmere& database) { deleteNote(database, std::stoi(argument)); });
  }
  if (command == "push") return device.push();
  if (command == "pull") return device.pull();
  if (command == "rows") return device.rows();
  if (command == "merges") return device.merges();
  if (command == "head") return device.head();
  if (command == "damage") return device.damage();
  if (command == "prepare-remote-restore") return device.prepareRemoteRestore();
  if (command == "confirm-remote-restore") return device.confirmRemoteRestore(argument);
  if (command == "flags") return device.flags();
  return "error unknown command " + command;
}

int run() {
  Device device;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string command = line.substr(0, line.find(' '));
    const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (command == "quit") return 0;
    std::string reply;
    try {
      reply = answer(device, command, argument);
    } catch (...) {
      reply = "error " + describeError(std::current_exception());
    }
    std::cout << reply << std::endl;
  }
  return 0;
}

}  // namespace
}  // namespace pallimer::testing

int main() { return pallimer::testing::run(); }
