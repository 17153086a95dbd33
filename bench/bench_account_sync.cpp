// Account sync over loopback TLS, signed in through the fake account service, with the accounts'
// remotes on the fake provisioning service's origin:
//   one_note_sync/1000, /10000   device A edits one note and pushes it, device B pulls it, each
//                                through its session transport (fresh credentials installed first);
//   full_clone/10000             a clone of the whole account library into a new file.
// Goals: one_note_sync within 1.5x across the two sizes, and under 5% of full_clone at 10,000.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/account_sync/account_sync_transport.h"
#include "app/account_sync/session_account_sync_transport.h"
#include "app/account_sync/testing/account_sync_bench.h"
#include "app/account_sync/testing/sync_device.h"
#include "app/account_sync/testing/account_sync_remotes.h"
#include "app/note_database/note_database.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;

// Builds a note whose id depends only on n, so a second call with the same n gives a new version
// of the same note. For n = 1 the id ends in 000000000001. Creation and edit time are both
// 28,000,000 minutes plus minute, so a higher minute makes a later version.
document::Note note(int n, const std::string& text, int minute) {
  char id[37];
  // 24 fixed characters and 12 digits fill 36 of the 37 bytes, and the last holds the terminator.
  std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012d", n);
  const document::Uuid uuid = *document::Uuid::parse(id);
  const document::NoteTime time{std::chrono::minutes(28'000'000 + minute)};
  return document::Note{uuid, document::SemanticDocument::legacy(text, uuid), time, time};
}

using Device = testing::SyncDevice;

// One account library of `notes` notes published by device A and cloned by device B.
struct Library {
  // The order matters: the remote is served before A pushes the seed to it, and B clones only
  // after that push, since the clone creates the file that B then binds. Credentials are installed
  // once for each device here, not per iteration.
  Library(testing::AccountSyncBench& bench, testing::AccountSyncRemotes& remotes, const std::string& folder, int notes)
      : a(bench), b(bench), route{bench.account.account(), "bench-" + std::to_string(notes), 0},
        pathA(folder + "/a-" + std::to_string(notes) + ".vaskmere"),
        pathB(folder + "/b-" + std::to_string(notes) + ".vaskmere") {
    remotes.serve(route.routeID, route.account.userID);
    NoteDatabase library(pathA);
    std::vector<document::Note> seeded;
    // Numbering starts at 1, so note 1, the one that one_note_sync edits, exists at every size.
    for (int n = 1; n <= notes; ++n) seeded.push_back(note(n, "note " + std::to_string(n), 0));
    const std::string head = library.commitInitialContents(seeded, {}, "Seed").value();
    const APISession session = awaitBlocking(bench.account.session->ensureFresh());
    awaitBlocking(a.transport->install(session, route.account, route, std::nullopt));
    awaitBlocking(a.transport->bind(QUrl::fromLocalFile(QString::fromStdString(pathA)), route));
    awaitBlocking(a.transport->push(route, head));
    awaitBlocking(b.transport->install(session, route.account, route, std::nullopt));
    awaitBlocking(b.transport->clone(QUrl::fromLocalFile(QString::fromStdString(pathB)), route));
    awaitBlocking(b.transport->bind(QUrl::fromLocalFile(QString::fromStdString(pathB)), route));
  }
  Device a;
  Device b;
  AccountRoute route;
  std::string pathA;
  std::string pathB;
  // Kept here rather than in the benchmark function, which the framework may call several times on
  // one library, so that edit numbers go on rising between calls.
  int edits = 0;
};

// Holds what all sizes share: the services, the signed-in account and the folder with every
// library file.
struct Stack {
  Stack() {
    platform::testing::coreApplication();
    // The process id keeps concurrent runs out of each other's folder.
    folder = (std::filesystem::temp_directory_path() / ("bench-account-sync-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    const std::string ca = folder + "/ca.pem";
    // The temporary stream closes at the end of this statement, so the certificate is fully
    // written before the variable names it.
    std::ofstream(ca) << bench.authority.certificatePem();
    setenv("VASKMERE_CA_FILE", ca.c_str(), 1);
    // Must come before the first library(), which takes its account and session from this sign-in.
    bench.account.signedIn();
    remotes = std::make_unique<testing::AccountSyncRemotes>(bench.service.server(), true, bench.account.fake, folder);
  }
  ~Stack() {
    // The devices go first, as their transports are bound to files in the folder removed next.
    libraries.clear();
    std::filesystem::remove_all(folder);
  }

  // Builds a library on first request and keeps it, so both benchmarks share the one of 10,000
  // notes. Callers ask before their timed loop, which leaves seeding, publishing and cloning off
  // the clock.
  Library& library(int notes) {
    auto found = libraries.find(notes);
    if (found == libraries.end()) found = libraries.emplace(notes, std::make_unique<Library>(bench, *remotes, folder, notes)).first;
    return *found->second;
  }
  static Stack& shared() {
    static Stack stack;
    return stack;
  }

  std::string folder;
  // Declared before remotes and so destroyed after them, because they are given its server.
  testing::AccountSyncBench bench;
  std::unique_ptr<testing::AccountSyncRemotes> remotes;
  std::map<int, std::unique_ptr<Library>> libraries;
};

// Only the push and the pull are timed. B pulls in the same iteration what A pushed, so each round
// starts with the devices level and carries a single edit.
void one_note_sync(benchmark::State& state) {
  Stack& stack = Stack::shared();
  Library& library = stack.library(int(state.range(0)));
  double requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string head;
    {
      // The inner scope closes this database before the push begins.
      NoteDatabase database(library.pathA);
      const int edit = ++library.edits;
      database.db().execute("BEGIN IMMEDIATE");
      // The current notes are read inside the transaction, so no other writer can change them
      // between this read and the write. The third edit, for example, stores "edit 3" at minute 3.
      database.syncUnlocked({note(1, "edit " + std::to_string(edit), edit)}, database.loadNotes());
      database.db().execute("COMMIT");
      head = database.commitIfChanged("Edit").value();
    }
    // The request log covers the whole process, so an iteration's share is the growth from this
    // point.
    const std::size_t before = stack.bench.service.requests().size();
    state.ResumeTiming();
    awaitBlocking(library.a.transport->push(library.route, head));
    awaitBlocking(library.b.transport->pull(library.route));
    state.PauseTiming();
    requests += double(stack.bench.service.requests().size() - before);
    state.ResumeTiming();
  }
  state.counters["requests"] = benchmark::Counter(requests, benchmark::Counter::kAvgIterations);
}

void full_clone(benchmark::State& state) {
  Stack& stack = Stack::shared();
  Library& library = stack.library(int(state.range(0)));
  int clones = 0;
  for (auto _ : state) {
    // The file is deleted off the clock after each clone, so every clone writes a new file and
    // numbering can restart at 1 in a later call.
    const std::string destination = stack.folder + "/clone-" + std::to_string(++clones) + ".vaskmere";
    awaitBlocking(library.b.transport->clone(QUrl::fromLocalFile(QString::fromStdString(destination)), library.route));
    state.PauseTiming();
    std::filesystem::remove(destination);
    state.ResumeTiming();
  }
}

// Wall time is used because the calling thread spends much of a sync waiting, which its CPU time
// would not show.
BENCHMARK(one_note_sync)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(full_clone)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
