// A note of 1 MB in the notes window (the timeline beside the note editor with its status bar, over a
// note store on the real worker with a library of 100 notes on the disk of TMPDIR), offscreen, while
// a 16 ms timer ticks on the main thread (tick_gaps.h). Each operation benchmark runs its operation
// to its end, the save it sets off included, and reports the longest gap between two ticks
// (`gap_ms`, goal: at most 100 ms) and the longest gap of the same timer for as long again with
// nothing to do (`idle_gap_ms`):
// - Paste: 1 MB of text (16,384 lines of 64 bytes) pasted into a new empty note.
// - Redo: the paste undone (unmeasured), then redone.
// - Switch: another note selected (unmeasured), then the 1 MB note again.
// - Undo: the whole text selected and deleted (unmeasured), then the deletion undone.
// `Typing` types keys into the middle of the 1 MB note and into a short note through the same window,
// each with its repaint; `ratio` = per key in the 1 MB note / per key in the short note (goal: at
// most 1.5).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <chrono>
#include <memory>

#include "bench_notes.h"
#include "disk_dir.h"
#include "offscreen_application.h"
#include "pasted_text.h"
#include "platform/testing/await_blocking.h"
#include "ready_store.h"
#include "tick_gaps.h"
#include "typed_key.h"
#include "ui/app/content_view.h"
#include "ui/block_editor/block_editor.h"
#include "ui/block_editor/block_text_view.h"

namespace {

using namespace benchnotes;
using pallimer::NoteStore;

constexpr int kLines = 16'384;
constexpr int kLineBytes = 64;
constexpr int kKeystrokes = 32;

QApplication& application() { return offscreenApplication("bench_large_note"); }

std::string library() {
  static DiskDir disk("bench_large_note_");
  static const std::string path = [] {
    const std::string file = disk.file("notes.vaskmere");
    auto worker = platform::testing::awaitBlocking(pallimer::NoteDatabaseWorker::open(file));
    platform::testing::awaitBlocking(worker->commitInitialContents(notes(100), "Seed"));
    return file;
  }();
  return path;
}

struct Window {
  Window() : ready((application(), library())) {
    content = std::make_unique<pallimer::ContentView>(*ready.store, ready.defaults, ready.analytics);
    content->resize(1280, 720);
    content->show();
    flush();
    ticks.start();
  }

  NoteStore& store() const { return *ready.store; }
  pallimer::BlockTextView& view() const { return *content->detail().editor()->blockEditor().textView(); }
  // Shows the note in the editor with the keyboard there.
  void open(const document::Uuid& id) {
    store().list().setSelection(id);
    content->paneFocus().set(pallimer::Pane::editor);
    flush();
  }
  // A new empty note, selected, with the editor's caret in it.
  document::Uuid newNote() {
    static int made = 0;
    const document::Uuid id = noteID(2'000'000 + ++made);
    const auto created = document::NoteTime(std::chrono::seconds(1'900'000'000 + made));
    store().newNote({id, document::SemanticDocument::legacy("", id), created, created}, true);
    open(id);
    return id;
  }
  // The save half a second after the last change, until it is back.
  void save() {
    ready.clock.advance(std::chrono::milliseconds(500));
    runUntil([&] { return store().persistence().hasUncommittedChanges(); });
  }
  // Its commit, so that the next operation starts from a clean library.
  void commit() {
    ready.clock.advance(store().persistence().autocommitDelay());
    runUntil([&] { return !store().persistence().hasUncommittedChanges(); });
  }
  ReadyStore ready;
  std::unique_ptr<pallimer::ContentView> content;
  TickGaps ticks;
};

Window& window() {
  static Window* shown = new Window;  // kept to the end: the store outlives every benchmark
  return *shown;
}

// Saves and commits what the preparation changed.
void settle(Window& shown) {
  flush();
  shown.save();
  shown.commit();
}

// A new note with the 1 MB text pasted into it, saved and committed.
document::Uuid pastedNote(Window& shown) {
  const document::Uuid id = shown.newNote();
  shown.view().paste();
  settle(shown);
  return id;
}

void setClipboard() {
  static const QString text = pastedText(kLines, kLineBytes);
  QApplication::clipboard()->setText(text);
}

// Each run prepares its note (unmeasured), then runs `edit` to its end with the save it sets off
// (measured), then commits it (unmeasured).
template <typename Prepare, typename Edit>
void measureEdits(benchmark::State& state, Prepare prepare, Edit edit) {
  Window& shown = window();
  setClipboard();
  OperationGaps gaps;
  for (auto _ : state) {
    state.PauseTiming();
    prepare(shown);
    state.ResumeTiming();
    gaps.measure(shown.ticks, [&] {
      edit(shown);
      flush();
      shown.save();
    });
    state.PauseTiming();
    shown.commit();
    state.ResumeTiming();
  }
  gaps.report(state);
}

void BM_Paste(benchmark::State& state) {
  measureEdits(state, [](Window& shown) { shown.newNote(); }, [](Window& shown) { shown.view().paste(); });
}
BENCHMARK(BM_Paste)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Redo(benchmark::State& state) {
  measureEdits(
      state,
      [](Window& shown) {
        pastedNote(shown);
        shown.view().undoEdit();
        settle(shown);
      },
      [](Window& shown) { shown.view().redoEdit(); });
}
BENCHMARK(BM_Redo)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Undo(benchmark::State& state) {
  measureEdits(
      state,
      [](Window& shown) {
        pastedNote(shown);
        shown.view().selectAll();
        shown.view().deleteSelection();
        settle(shown);
      },
      [](Window& shown) { shown.view().undoEdit(); });
}
BENCHMARK(BM_Undo)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Switch(benchmark::State& state) {
  Window& shown = window();
  setClipboard();
  const document::Uuid large = pastedNote(shown);
  const document::Uuid other = noteID(50);
  OperationGaps gaps;
  for (auto _ : state) {
    state.PauseTiming();
    shown.open(other);
    state.ResumeTiming();
    gaps.measure(shown.ticks, [&] { shown.open(large); });
  }
  gaps.report(state);
}
BENCHMARK(BM_Switch)->Iterations(5)->Unit(benchmark::kMillisecond);

// Keys typed in the middle of the 1 MB note and at the start of a short note through the same
// window, in rounds of a few keys each: each round starts from the note as it was, opened and laid
// out.
void BM_Typing(benchmark::State& state) {
  Window& shown = window();
  setClipboard();
  const document::Uuid large = pastedNote(shown);
  const document::Uuid small = noteID(50);
  struct Typed {
    document::Uuid id;
    document::SemanticDocument original;
    std::int64_t caret;
    double seconds = 0;
    std::int64_t keys = 0;
  };
  Typed targets[] = {{large, shown.store().list().notes()[*shown.store().list().index(large)].document,
                    static_cast<std::int64_t>(kLines / 2) * kLineBytes},
                   {small, shown.store().list().notes()[*shown.store().list().index(small)].document, 0}};
  std::int64_t key = 0;
  for (auto _ : state) {
    Typed& typing = targets[(key / kKeystrokes) % 2];
    if (key % kKeystrokes == 0) {
      state.PauseTiming();
      shown.store().updateDocument(typing.id, typing.original, std::nullopt);
      shown.open(typing.id);
      shown.view().setSelectionRange(blockediting::TextRange::caret(typing.caret));
      runUntil([&] { return shown.view().document()->lastBlock().layout()->lineCount() > 0; });
      state.ResumeTiming();
    }
    const double took = typeKeyAndRepaint(shown.view());
    typing.seconds += took;
    ++typing.keys;
    state.SetIterationTime(took);
    ++key;
  }
  if (targets[1].keys == 0) state.SkipWithError("too few keys for both notes");
  const double large1 = targets[0].seconds / static_cast<double>(targets[0].keys);
  const double small1 = targets[1].seconds / static_cast<double>(std::max<std::int64_t>(targets[1].keys, 1));
  state.counters["us_large"] = large1 * 1e6;
  state.counters["us_short"] = small1 * 1e6;
  state.counters["ratio"] = large1 / small1;
}
BENCHMARK(BM_Typing)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(8 * kKeystrokes);

}  // namespace
