// The application on a library of 10,000 notes (1 to 4 KB, 1,000 commits), in this process on the
// offscreen platform, against the note store and stock SQLite on the same files in the same run:
// - FirstWindowPaintedTimeline: from the application's creation to the first paint of the timeline
//   showing the notes; StartupToReady is the note store alone on the same file, StockSelect one
//   stock SELECT of the same rows.
// - QuitWithEditedNotes: 1,000 notes edited, then the quit until the gate lets the process end
//   ("Edits on quit"); NoteDatabaseCommit is one note-database commit of the same changes.
// Libraries are built once per process on the disk of TMPDIR.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/note_database/note_database_worker.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "edited_notes_library.h"
#include "offscreen_application.h"
#include "ready_store.h"
#include "platform/testing/await_blocking.h"
#include "sqlite_api.h"
#include "stock_notes_file.h"
#include "ui/app/pallimer_app.h"

namespace {

using namespace benchnotes;
using pallimer::NoteDatabaseWorker;
using platform::testing::awaitBlocking;

QApplication& application() { return benchnotes::offscreenApplication("bench_app"); }

DiskDir& disk() {
  static DiskDir dir("bench_app_");
  return dir;
}

// The library with noteCount notes and commitCount commits, the seed's and the edits'.
std::string library(int noteCount, int commitCount) {
  static std::map<std::pair<int, int>, std::string> built;
  const auto key = std::make_pair(noteCount, commitCount);
  if (const auto found = built.find(key); found != built.end()) return found->second;
  application();
  const std::string path =
      disk().file("notes-" + std::to_string(noteCount) + "-" + std::to_string(commitCount) + ".vaskmere");
  writeEditedNotesLibrary(path, noteCount, commitCount - 1);
  built.emplace(key, path);
  return path;
}

// Counts the paints of a widget.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

struct App {
  QTemporaryDir folder;
  std::unique_ptr<pallimer::PallimerApp> app;

  explicit App(const std::string& path) {
    const platform::ApplicationFolders folders{folder.path(), folder.path(), folder.path()};
    app = std::make_unique<pallimer::PallimerApp>(
        QStringList{"pallimer", "--database", QString::fromStdString(path)}, folders);
  }
};

void BM_FirstWindowPaintedTimeline(benchmark::State& state) {
  const std::string path = library(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    App started(path);
    started.app->openNotesWindow();
    auto& timeline = started.app->notesWindow()->content().sidebar().timeline();
    PaintCounter counter;
    timeline.viewport()->installEventFilter(&counter);
    runUntil([&] { return timeline.model()->rowCount() > 0 && counter.paints > 0; });
    runUntil([&] {
      const int before = counter.paints;
      timeline.viewport()->repaint();
      return counter.paints > before;
    });
    state.PauseTiming();
    timeline.viewport()->removeEventFilter(&counter);
    started.app.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstWindowPaintedTimeline)->Args({10000, 1000})->Unit(benchmark::kMillisecond);

void BM_StartupToReady(benchmark::State& state) {
  const std::string path = library(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto store = std::make_unique<pallimer::NoteStore>(pallimer::NoteStoreEnvironment{},
                                                       QUrl::fromLocalFile(QString::fromStdString(path)), false);
    runUntil([&] { return store->isDatabaseReady(); });
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupToReady)->Args({10000, 1000})->Unit(benchmark::kMillisecond);

void BM_StockSelect(benchmark::State& state) {
  const auto file = stockNotesFile(disk().file("stock-" + std::to_string(state.range(0)) + ".sqlite3"),
                                   notes(static_cast<int>(state.range(0)), Accents::everyTenthNote));
  for (auto _ : state) {
    SqlStmt* select = prepareOrDie(file->api, file->db,
                                   "SELECT id, document, created_at, updated_at FROM notes ORDER BY updated_at DESC");
    std::size_t rows = 0;
    while (file->api.step(select) == 100) rows += file->api.column_bytes(select, 1) > 0;
    file->api.finalize(select);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_StockSelect)->Arg(10000)->Unit(benchmark::kMillisecond);

// A fresh copy of the 1,000-note library per iteration: every quit commits into it.
std::string freshCopy(int noteCount) {
  static int copies = 0;
  const std::string copy = disk().file("quit-" + std::to_string(++copies) + ".vaskmere");
  QFile::remove(QString::fromStdString(copy));
  QFile::copy(QString::fromStdString(library(noteCount, 1)), QString::fromStdString(copy));
  return copy;
}

void BM_QuitWithEditedNotes(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    App started(freshCopy(count));
    started.app->openNotesWindow();
    pallimer::NoteStore& store = started.app->store();
    runUntil([&] { return store.isDatabaseReady(); });
    for (const auto& n : store.list().notes()) {
      store.updateDocument(n.id, document::SemanticDocument::legacy("edited " + n.document.plainText(), n.id),
                           std::nullopt);
    }
    bool terminated = false;
    QObject::connect(&started.app->delegate(), &pallimer::AppDelegate::terminate, [&] { terminated = true; });
    state.ResumeTiming();
    started.app->delegate().requestQuit();
    runUntil([&] { return terminated; });
    state.PauseTiming();
    started.app.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_QuitWithEditedNotes)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_NoteDatabaseCommit(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto worker = awaitBlocking(NoteDatabaseWorker::open(freshCopy(count)));
    auto list = notes(count, Accents::everyTenthNote);
    for (auto& n : list) n.document = document::SemanticDocument::legacy("edited " + n.document.plainText(), n.id);
    state.ResumeTiming();
    awaitBlocking(worker->commit(list, "Edits on quit", false));
  }
}
BENCHMARK(BM_NoteDatabaseCommit)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
