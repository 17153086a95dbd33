// The main thread of the notes window (the sidebar's timeline and the detail pane over the note
// store) on a library of 50,000 notes of 1 to 4 KB, on the offscreen platform, while a 16 ms
// main-thread timer ticks (tick_gaps.h). Each benchmark runs one operation of the store to its end
// and reports the longest gap between two ticks while it ran (`gap_ms`, goal: at most 50 ms) and the
// longest gap of the same timer for as long again with nothing to do (`idle_gap_ms`):
// - Save: one edit of a note and its save half a second later, until the save is back.
// - Commit: the autocommit eighteen seconds after a saved edit, until its commit is listed.
// - Archive / Restore: one note archived (restored) until its commit is listed; the other half of
//   the round trip runs unmeasured.
// - Retire: a written note left empty is left for another one, until its retirement is committed.
// The library is built once per process on the disk of TMPDIR (about a minute).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

#include "app/note_store/note_store.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/fake_clock.h"
#include "offscreen_application.h"
#include "ready_store.h"
#include "tick_gaps.h"
#include "ui/notes_window/detail_view.h"
#include "ui/notes_window/pane_focus.h"
#include "ui/notes_window/sidebar_view.h"

namespace {

using namespace benchnotes;
using pallimer::NoteDatabaseWorker;
using pallimer::NoteStore;
using platform::testing::awaitBlocking;

constexpr int kNotes = 50'000;

QApplication& application() { return benchnotes::offscreenApplication("bench_note_store_stalls"); }

DiskDir& disk() {
  static DiskDir dir("bench_note_store_stalls_");
  return dir;
}

std::string library() {
  static const std::string path = [] {
    const std::string file = disk().file("notes-50000.vaskmere");
    auto worker = awaitBlocking(NoteDatabaseWorker::open(file));
    awaitBlocking(worker->commitInitialContents(benchnotes::notes(kNotes), "Seed"));
    return file;
  }();
  return path;
}

// The store on the library, its timeline and detail pane shown, and the ticking timer.
struct Window {
  Window() : ready((application(), library())) {
    sidebar = std::make_unique<pallimer::SidebarView>(*ready.store, focus, pallimer::SidebarActions{});
    sidebar->setReduceMotion(true);
    sidebar->resize(480, 800);
    sidebar->show();
    detail = std::make_unique<pallimer::DetailView>(*ready.store, focus, ready.analytics);
    detail->resize(640, 800);
    detail->show();
    ticks.start();
    idleGap(ticks, std::chrono::milliseconds(200));
  }

  NoteStore& store() const { return *ready.store; }
  bool headIs(const std::string& message) const {
    return !store().commits().empty() && store().commits().front().message == message;
  }
  ReadyStore ready;
  pallimer::PaneFocus focus;
  std::unique_ptr<pallimer::SidebarView> sidebar;
  std::unique_ptr<pallimer::DetailView> detail;
  TickGaps ticks;
};

Window& window() {
  static Window* shown = new Window;  // kept to the end: the store outlives every benchmark
  return *shown;
}

document::SemanticDocument edited(const document::Uuid& id, int revision) {
  return document::SemanticDocument::legacy("Edited " + std::to_string(revision) + " times.", id);
}

// Runs there and back in turn, each to its end; only the one named measured is measured.
template <typename There, typename Back>
void roundTrip(benchmark::State& state, Window& shown, There there, Back back, bool thereMeasured) {
  OperationGaps gaps;
  for (auto _ : state) {
    if (thereMeasured) {
      gaps.measure(shown.ticks, there);
      state.PauseTiming();
      back();
      state.ResumeTiming();
    } else {
      state.PauseTiming();
      there();
      state.ResumeTiming();
      gaps.measure(shown.ticks, back);
    }
  }
  gaps.report(state);
}

// One edit and its save (saveMeasured) or the autocommit after it (not saveMeasured).
void editRoundTrip(benchmark::State& state, bool saveMeasured) {
  Window& shown = window();
  NoteStore& store = shown.store();
  const document::Uuid id = noteID(kNotes / 3);
  static int revision = 0;
  const auto save = [&] {
    store.updateDocument(id, edited(id, ++revision), std::nullopt);
    shown.ready.clock.advance(std::chrono::milliseconds(500));
    runUntil([&] { return store.persistence().hasUncommittedChanges(); });
  };
  const auto commit = [&] {
    const std::string head = store.commits().front().hash;
    shown.ready.clock.advance(store.persistence().autocommitDelay());
    runUntil([&] { return !store.persistence().hasUncommittedChanges() && store.commits().front().hash != head; });
  };
  roundTrip(state, shown, save, commit, saveMeasured);
}

void BM_Save(benchmark::State& state) { editRoundTrip(state, true); }
BENCHMARK(BM_Save)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Commit(benchmark::State& state) { editRoundTrip(state, false); }
BENCHMARK(BM_Commit)->Iterations(5)->Unit(benchmark::kMillisecond);

// A note archived and restored in turn; one half is measured.
void archiveRoundTrip(benchmark::State& state, bool archiveMeasured) {
  Window& shown = window();
  NoteStore& store = shown.store();
  const document::Note target = store.list().notes()[*store.list().index(noteID(kNotes / 2))];
  const auto archive = [&] {
    store.deleteNotes({target.id}, std::nullopt);
    runUntil([&] { return store.list().pendingRemoval().empty() && shown.headIs("Archive \u201C" + target.title() + "\u201D"); });
  };
  const auto restore = [&] {
    bool answered = false;
    store.restore(document::ArchivedNote{target, {}, {}}, std::nullopt, [&](bool) { answered = true; });
    runUntil([&] { return answered && shown.headIs("Restore \u201C" + target.title() + "\u201D"); });
  };
  roundTrip(state, shown, archive, restore, archiveMeasured);
}

void BM_Archive(benchmark::State& state) { archiveRoundTrip(state, true); }
BENCHMARK(BM_Archive)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Restore(benchmark::State& state) { archiveRoundTrip(state, false); }
BENCHMARK(BM_Restore)->Iterations(5)->Unit(benchmark::kMillisecond);

// Each run writes a new note with text, empties it and saves it (unmeasured), then selects another
// note: the emptied note is retired, archived since its committed history holds text.
void BM_Retire(benchmark::State& state) {
  Window& shown = window();
  NoteStore& store = shown.store();
  const document::Uuid other = noteID(kNotes / 4);
  static int written = 0;
  OperationGaps gaps;
  for (auto _ : state) {
    state.PauseTiming();
    const document::Uuid id = *document::Uuid::parse(
        "00000000-0000-4000-9000-" + std::to_string(100'000'000'000 + ++written));
    const auto now = document::NoteTime(std::chrono::seconds(1'800'000'000 + written));
    store.newNote({id, document::SemanticDocument::legacy("Soon empty", id), now, now}, true);
    runUntil([&] { return shown.headIs("New note") && !store.persistence().hasUncommittedChanges(); });
    store.updateDocument(id, document::SemanticDocument::legacy("", id), std::nullopt);
    shown.ready.clock.advance(std::chrono::milliseconds(500));
    runUntil([&] { return store.persistence().hasUncommittedChanges(); });
    state.ResumeTiming();
    gaps.measure(shown.ticks, [&] {
      store.list().setSelection(other);
      runUntil([&] { return !store.list().index(id) && store.list().pendingRemoval().empty() && shown.headIs("Retire empty notes"); });
    });
  }
  gaps.report(state);
}
BENCHMARK(BM_Retire)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
