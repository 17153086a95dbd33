// The notes window's panes over a note store of 100 and of 10,000 notes (1 to 4 KB each), in the
// same run, on the offscreen platform. Each benchmark times both sizes in turns and reports the time
// of each and their ratio, `ratio` = 10,000 / 100:
// - SidebarFirstShow: building the sidebar, showing it and painting its first screen.
// - SidebarScrollPage: scrolling the shown timeline down by one page and painting it.
// - EditorKeystroke: one key in the note editor of the detail pane beside a shown sidebar (the edit,
//   `updateDocument`, the timeline's row update, the status bar), against one key in a bare block
//   editor on the same note (`ratio` = pane / bare editor; the 10,000-note store).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <chrono>
#include <memory>

#include "app/note_store/tests/note_store_fixture.h"
#include "bench_notes.h"
#include "offscreen_application.h"
#include "ui/block_editor/block_editor.h"
#include "ui/block_editor/block_text_view.h"
#include "ui/notes_window/detail_view.h"
#include "ui/notes_window/sidebar_view.h"

namespace {

using pallimer::NoteStore;
using pallimer::PaneFocus;
using pallimer::SidebarView;
using Clock = std::chrono::steady_clock;

QApplication& application() { return benchnotes::offscreenApplication("bench_notes_window"); }

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A store on the fake library holding `count` notes, loaded.
struct LoadedStore {
  explicit LoadedStore(int count) {
    application();
    harness.fake.library->stored = benchnotes::notes(count);
    store = harness.openStore();
  }
  pallimer::testing::Harness harness;
  std::unique_ptr<NoteStore> store;
};

struct ShownSidebar {
  explicit ShownSidebar(NoteStore& store) {
    sidebar = std::make_unique<SidebarView>(store, focus, pallimer::SidebarActions{});
    sidebar->setReduceMotion(true);
    sidebar->resize(480, 800);
    sidebar->show();
    settle();
    sidebar->repaint();
  }
  PaneFocus focus;
  std::unique_ptr<SidebarView> sidebar;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void report(benchmark::State& state, double small, double large, const char* smallName, const char* largeName) {
  const double n = static_cast<double>(state.iterations());
  state.counters[smallName] = small / n * 1e3;
  state.counters[largeName] = large / n * 1e3;
  state.counters["ratio"] = large / small;
}

void BM_SidebarFirstShow(benchmark::State& state) {
  LoadedStore small(100);
  LoadedStore large(10'000);
  double smallTime = 0;
  double largeTime = 0;
  for (auto _ : state) {
    for (LoadedStore* loaded : {&small, &large}) {
      const auto start = Clock::now();
      auto shown = std::make_unique<ShownSidebar>(*loaded->store);
      const double elapsed = seconds(Clock::now() - start);
      (loaded == &small ? smallTime : largeTime) += elapsed;
      state.SetIterationTime(elapsed);
      shown.reset();
      settle();
    }
  }
  report(state, smallTime, largeTime, "ms_100", "ms_10000");
}
BENCHMARK(BM_SidebarFirstShow)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// Scrolls one page; a sidebar that reached its end is built anew (untimed), so that every timed
// page shows rows that were never painted, as they are on the way down a long list.
struct Scroller {
  explicit Scroller(NoteStore& store) : store(store) { rebuild(); }
  void rebuild() { shown = std::make_unique<ShownSidebar>(store); }
  double page() {
    QScrollBar* bar = shown->sidebar->timeline().verticalScrollBar();
    if (bar->value() + bar->pageStep() > bar->maximum()) rebuild();
    bar = shown->sidebar->timeline().verticalScrollBar();
    const auto start = Clock::now();
    bar->setValue(bar->value() + bar->pageStep());
    settle();
    shown->sidebar->timeline().viewport()->repaint();
    return seconds(Clock::now() - start);
  }
  NoteStore& store;
  std::unique_ptr<ShownSidebar> shown;
};

void BM_SidebarScrollPage(benchmark::State& state) {
  LoadedStore small(100);
  LoadedStore large(10'000);
  Scroller smallScroller(*small.store);
  Scroller largeScroller(*large.store);
  double smallTime = 0;
  double largeTime = 0;
  for (auto _ : state) {
    const double a = smallScroller.page();
    const double b = largeScroller.page();
    smallTime += a;
    largeTime += b;
    state.SetIterationTime(a + b);
  }
  report(state, smallTime, largeTime, "ms_100", "ms_10000");
}
BENCHMARK(BM_SidebarScrollPage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void typeKey(QWidget& view) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  QApplication::sendEvent(&view, &press);
}

void BM_EditorKeystroke(benchmark::State& state) {
  LoadedStore large(10'000);
  NoteStore& store = *large.store;
  const document::Note note = store.list().notes()[5000];
  store.list().setSelection(note.id);
  ShownSidebar sidebar(store);
  PaneFocus& focus = sidebar.focus;
  pallimer::DetailView detail(store, focus, large.harness.analytics);
  detail.resize(640, 800);
  detail.show();
  focus.set(pallimer::Pane::editor);
  settle();
  pallimer::BlockTextView& paneView = *detail.editor()->blockEditor().textView();
  paneView.setSelectionRange(blockediting::TextRange::caret(0));

  std::int64_t bareChanges = 0;
  pallimer::BlockEditor bare({note.document, document::NoteFontStyle::sansSerif, true, true}, nullptr,
                             {[&](const document::SemanticDocument&) { ++bareChanges; }, {}, {}, {}});
  bare.resize(640, 800);
  bare.show();
  settle();
  pallimer::BlockTextView& bareView = *bare.textView();
  bareView.setSelectionRange(blockediting::TextRange::caret(0));

  double paneTime = 0;
  double bareTime = 0;
  int typed = 0;
  for (auto _ : state) {
    if (typed == 64) {  // keep the typed word short, as typing does
      state.PauseTiming();
      store.updateDocument(note.id, note.document, std::nullopt);
      bare.setInput({note.document, document::NoteFontStyle::sansSerif, true, true});
      settle();
      paneView.setSelectionRange(blockediting::TextRange::caret(0));
      bareView.setSelectionRange(blockediting::TextRange::caret(0));
      typed = 0;
      state.ResumeTiming();
    }
    auto start = Clock::now();
    typeKey(paneView);
    const double pane = seconds(Clock::now() - start);
    start = Clock::now();
    typeKey(bareView);
    const double alone = seconds(Clock::now() - start);
    paneTime += pane;
    bareTime += alone;
    state.SetIterationTime(pane + alone);
    ++typed;
  }
  if (bareChanges == 0) state.SkipWithError("the bare editor saw no keystroke");
  const double n = static_cast<double>(state.iterations());
  state.counters["us_pane"] = paneTime / n * 1e6;
  state.counters["us_editor"] = bareTime / n * 1e6;
  state.counters["ratio"] = paneTime / bareTime;
}
BENCHMARK(BM_EditorKeystroke)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
