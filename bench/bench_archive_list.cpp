// The archive list over 10,000 archived notes (1 to 4 KB each, every tenth accented) against the
// sidebar over 10,000 live notes of the same texts, in the same run, on the offscreen platform.
// Each iteration builds the pane, shows and paints it, then types one character into its search
// field and paints again (the sidebar's search goes through the store's `filteredNotes`).
// `ratio` = archive list / sidebar. Both models stay across iterations, so both searches reuse the
// folded texts they keep per note after the first iteration, which folds every text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <chrono>
#include <memory>

#include "app/note_store/tests/note_store_fixture.h"
#include "bench_notes.h"
#include "offscreen_application.h"
#include "ui/notes_window/archive_list.h"
#include "ui/notes_window/sidebar_view.h"

namespace {

using pallimer::ArchivedNoteList;
using pallimer::NoteStore;
using Clock = std::chrono::steady_clock;

constexpr int kNotes = 10'000;

QApplication& application() { return benchnotes::offscreenApplication("bench_archive_list"); }

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

QCoro::Task<ArchivedNoteList> rowsOf(const ArchivedNoteList* rows) {
  ArchivedNoteList copy = *rows;
  co_return copy;
}

// Shows the pane, paints it, types "a" into its search field and paints again; clears the query
// afterwards, untimed.
template <typename Pane>
double showAndSearch(const std::function<std::unique_ptr<Pane>()>& make, const std::function<void()>& clear) {
  const auto start = Clock::now();
  std::unique_ptr<Pane> pane = make();
  pane->resize(480, 800);
  pane->show();
  settle();
  pane->repaint();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QApplication::sendEvent(&pane->searchField(), &press);
  settle();
  pane->repaint();
  const double elapsed = seconds(Clock::now() - start);
  pane.reset();
  clear();
  settle();
  return elapsed;
}

void BM_ArchiveListFirstShowAndSearch(benchmark::State& state) {
  application();
  pallimer::testing::Harness live;
  live.fake.library->stored = benchnotes::notes(kNotes, benchnotes::Accents::everyTenthNote);
  std::unique_ptr<NoteStore> store = live.openStore();
  pallimer::PaneFocus focus;

  pallimer::testing::Harness empty;
  std::unique_ptr<NoteStore> archiveStore = empty.openStore();
  ArchivedNoteList rows;
  for (const auto& note : benchnotes::notes(kNotes, benchnotes::Accents::everyTenthNote)) {
    rows.push_back(document::ArchivedNote{note, note.updatedAt, {}});
  }
  pallimer::ArchiveModel model(&empty.analytics);
  model.attach(*archiveStore);
  model.read = [&rows](platform::CancellationToken) { return rowsOf(&rows); };
  model.showArchive();
  settle();
  if (model.entries().size() != rows.size()) state.SkipWithError("the archive did not load");

  double archiveTime = 0;
  double sidebarTime = 0;
  for (auto _ : state) {
    const double archive = showAndSearch<pallimer::ArchiveList>(
        [&] {
          auto list = std::make_unique<pallimer::ArchiveList>(model, [] {});
          list->setReduceMotion(true);
          return list;
        },
        [&] { model.setQuery(QString()); });
    const double sidebar = showAndSearch<pallimer::SidebarView>(
        [&] {
          auto shown = std::make_unique<pallimer::SidebarView>(*store, focus, pallimer::SidebarActions{});
          shown->setReduceMotion(true);
          return shown;
        },
        [&] { store->list().setQuery(QString()); });
    archiveTime += archive;
    sidebarTime += sidebar;
    state.SetIterationTime(archive + sidebar);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_archive"] = archiveTime / n * 1e3;
  state.counters["ms_sidebar"] = sidebarTime / n * 1e3;
  state.counters["ratio"] = archiveTime / sidebarTime;
}
BENCHMARK(BM_ArchiveListFirstShowAndSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
