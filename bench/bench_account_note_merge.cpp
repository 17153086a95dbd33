// The merge and import of account notes on libraries of growing size, from files prepared once per
// size (copied afresh, untimed, before each run):
//   MergeChangedNotes/pull/N           AccountNoteMerge::pull of a copy that diverged from ours by
//                                      100 changed notes on each side, 30 of them the same notes;
//   MergeChangedNotes/local_history/N  AccountDatabaseCoordinator::mergeLocalHistory with that pull:
//                                      its own connection, a file remote added, pulled and removed;
//     at N = 1,000, 10,000 and 100,000 notes. Goal: within 1.5x across the sizes.
//   ImportNotes/import                 10,000 notes into 10,000, 100 of them differing (half later
//                                      on each side);
//   ImportNotes/read_rows              AccountNoteImport::rows of both databases alone;
//   ImportNotes/ratio                  the two in alternating batches, so both see the same load:
//                                      the time is the import's, counter "ratio" import / read_rows.
//     Goal: import within 1.3x of read_rows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include <QUrl>

#include "alternating_batches.h"
#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_import.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/note_database/note_database.h"
#include "platform/files/posix_files.h"

namespace {

using namespace pallimer;
namespace fs = std::filesystem;

constexpr int kChanged = 100;
constexpr int kConflicting = 30;

std::string document(const std::string& textExpression) {
  return "'{\"containers\":[{\"id\":\"00000000-0000-0000-0000-0000000000C1\",\"kind\":\"text\",\"runs\":[{\"id\":"
         "\"00000000-0000-0000-0000-0000000000A1\",\"marks\":[],\"text\":\"' || " +
         textExpression + " || '\"}]}],\"version\":2}'";
}

// Writes notes first..last with the text prefix and updated_at, then commits.
void writeNotes(Vaskmere& database, int first, int last, const std::string& text, const std::string& updated) {
  database.execute("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(last) +
                   ") INSERT OR REPLACE INTO notes SELECT printf('00000000-0000-0000-0000-%012d', i), " +
                   document("'" + text + " ' || i") + ", '2024-01-01T00:00:00Z', '" + updated + "', NULL FROM n");
  database.commit(text, true);
}

// The benchmark's files, removed when the program ends.
struct BenchFolder {
  BenchFolder() : path(fs::temp_directory_path() / ("note-merge-bench-" + std::to_string(getpid()))) {
    fs::create_directories(path);
  }
  ~BenchFolder() { fs::remove_all(path); }
  fs::path path;
};

fs::path folder() {
  static const BenchFolder made;
  return made.path;
}

// Ours and theirs for a size: a shared base of `notes` notes, then each side's changes.
struct Diverged {
  fs::path ours;
  fs::path theirs;
};

const Diverged& diverged(int notes) {
  static std::map<int, Diverged> prepared;
  if (auto found = prepared.find(notes); found != prepared.end()) return found->second;
  const fs::path base = folder() / ("base-" + std::to_string(notes));
  Diverged files{base.string() + "-ours.vaskmere", base.string() + "-theirs.vaskmere"};
  {
    NoteDatabase library(files.ours.string());
    writeNotes(library.db(), 1, notes, "note", "2024-01-01T00:00:00Z");
  }
  fs::copy_file(files.ours, files.theirs);
  {
    NoteDatabase library(files.ours.string());
    writeNotes(library.db(), 1, kChanged, "ours", "2024-02-01T00:00:09Z");
  }
  {
    NoteDatabase library(files.theirs.string());
    writeNotes(library.db(), kChanged - kConflicting + 1, 2 * kChanged - kConflicting, "theirs",
               "2024-02-01T00:00:05Z");
  }
  return prepared.emplace(notes, files).first->second;
}

// Flushed before the clock starts: otherwise the first fsync of the measured work writes back the
// whole copy, a cost that grows with the library and that a library in use never pays.
fs::path freshCopy(const fs::path& file, const std::string& name) {
  const fs::path copy = folder() / name;
  fs::remove(copy);
  fs::copy_file(file, copy);
  platform::flushToDisk(QString::fromStdString(copy.string()));
  return copy;
}

std::string remoteAdd(const fs::path& file) {
  return "SELECT vask_remote('add', 'pallimer-local-merge', 'file://" + file.string() + "')";
}

void pullInto(Vaskmere& database) {
  AccountNoteMerge::pull(database, [&] { database.execute("SELECT vask_pull('pallimer-local-merge', 'main')"); });
}

void BM_MergePull(benchmark::State& state) {
  const Diverged& files = diverged(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path target = freshCopy(files.ours, "target.vaskmere");
    {
      NoteDatabase database(target.string());
      database.db().execute(remoteAdd(files.theirs));
    }
    Vaskmere database(target.string());
    state.ResumeTiming();
    pullInto(database);
  }
}
BENCHMARK(BM_MergePull)->Name("MergeChangedNotes/pull")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_MergeLocalHistory(benchmark::State& state) {
  const Diverged& files = diverged(int(state.range(0)));
  const QUrl source = QUrl::fromLocalFile(QString::fromStdString(files.theirs.string()));
  for (auto _ : state) {
    state.PauseTiming();
    const QUrl target = QUrl::fromLocalFile(QString::fromStdString(freshCopy(files.ours, "target.vaskmere").string()));
    state.ResumeTiming();
    AccountDatabaseCoordinator::mergeLocalHistory(source, target, &AccountNoteMerge::pull);
  }
}
BENCHMARK(BM_MergeLocalHistory)
    ->Name("MergeChangedNotes/local_history")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

constexpr int kImported = 10000;
constexpr int kDiffering = 100;

// Source and target of 10,000 notes each from one base; half the differing notes later in each.
const Diverged& importPair() {
  static const Diverged files = [] {
    const fs::path base = folder() / "import";
    Diverged made{base.string() + "-source.vaskmere", base.string() + "-target.vaskmere"};
    {
      NoteDatabase library(made.ours.string());
      writeNotes(library.db(), 1, kImported, "note", "2024-01-01T00:00:00Z");
    }
    fs::copy_file(made.ours, made.theirs);
    {
      NoteDatabase library(made.ours.string());
      writeNotes(library.db(), 1, kDiffering / 2, "source later", "2024-02-01T00:00:09Z");
      writeNotes(library.db(), kDiffering / 2 + 1, kDiffering, "source earlier", "2024-02-01T00:00:01Z");
    }
    {
      NoteDatabase library(made.theirs.string());
      writeNotes(library.db(), kDiffering / 2 + 1, kDiffering, "target later", "2024-02-01T00:00:05Z");
    }
    return made;
  }();
  return files;
}

// The import into a fresh copy of the target, the copy made before the clock starts.
void importIntoCopy(const Diverged& files, const fs::path& target) {
  benchmark::DoNotOptimize(AccountNoteImport::importNotes(files.ours.string(), target.string()));
}

void readBothRows(const Diverged& files) {
  Vaskmere source(files.ours.string());
  Vaskmere target(files.theirs.string());
  benchmark::DoNotOptimize(AccountNoteImport::rows(source));
  benchmark::DoNotOptimize(AccountNoteImport::rows(target));
}

void BM_ImportNotes(benchmark::State& state) {
  const Diverged& files = importPair();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path target = freshCopy(files.theirs, "import-into.vaskmere");
    state.ResumeTiming();
    importIntoCopy(files, target);
  }
}
BENCHMARK(BM_ImportNotes)->Name("ImportNotes/import")->Unit(benchmark::kMillisecond);

void BM_ReadBothRows(benchmark::State& state) {
  const Diverged& files = importPair();
  for (auto _ : state) readBothRows(files);
}
BENCHMARK(BM_ReadBothRows)->Name("ImportNotes/read_rows")->Unit(benchmark::kMillisecond);

void BM_ImportAgainstReading(benchmark::State& state) {
  const Diverged& files = importPair();
  double importSeconds = 0;
  double readSeconds = 0;
  for (auto _ : state) {
    const fs::path target = freshCopy(files.theirs, "import-into.vaskmere");
    const double seconds = bench::secondsOf([&] { importIntoCopy(files, target); });
    importSeconds += seconds;
    readSeconds += bench::secondsOf([&] { readBothRows(files); });
    state.SetIterationTime(seconds);
  }
  state.counters["ratio"] = readSeconds > 0 ? importSeconds / readSeconds : 0;
}
BENCHMARK(BM_ImportAgainstReading)->Name("ImportNotes/ratio")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
