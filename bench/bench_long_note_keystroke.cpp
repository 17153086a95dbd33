// One keystroke in a long note, through the notes window's content (the timeline beside the note
// editor with its status bar, over a note store on the fake library holding the long note and 100
// others) against a bare block editor on the same note, in the same run, each followed by the
// repaint it asks for. Runs offscreen. The first argument is the note:
// - 0: 10,000 one-line paragraphs (the timeline cuts its plain text);
// - 1: 10,000 one-line blocks of mixed kinds (the timeline cuts its block excerpt);
// - 2: 3,000 lines (190 KB) pasted into an empty note.
// The second is where the keys go: 0 at the start of the note (the card's shown lines change), 1 in
// its middle line. `ratio` = window / bare editor; `max_ms_window` and `max_ms_editor` are the
// longest single keystroke with its repaint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

#include "app/note_store/tests/note_store_fixture.h"
#include "bench_notes.h"
#include "block_notes.h"
#include "offscreen_application.h"
#include "pasted_text.h"
#include "typed_key.h"
#include "platform/settings/user_defaults.h"
#include "ui/app/content_view.h"
#include "ui/block_editor/block_editor.h"
#include "ui/block_editor/block_text_view.h"

namespace {

using benchnotes::flush;
using benchnotes::typeKeyAndRepaint;
using document::SemanticDocument;

QApplication& application() { return benchnotes::offscreenApplication("bench_long_note_keystroke"); }

SemanticDocument paragraphs(std::int64_t count) {
  std::vector<document::SemanticContainer> containers;
  for (std::int64_t i = 0; i < count; ++i) {
    containers.push_back({blockediting::randomUuid(), document::SemanticBlockKind::text, std::nullopt,
                          {document::SemanticTextRun{blockediting::randomUuid(), blocknotes::kLine, {}}}});
  }
  return SemanticDocument(std::move(containers));
}

constexpr int kPastedLines = 3000;
constexpr int kPastedLineBytes = 64;

// The document a bare editor publishes when the text is pasted into an empty note.
SemanticDocument pasted() {
  const QString text = benchnotes::pastedText(kPastedLines, kPastedLineBytes);
  std::optional<SemanticDocument> published;
  pallimer::BlockEditor editor({SemanticDocument::legacy("", benchnotes::noteID(0)), document::NoteFontStyle::sansSerif,
                                true, true},
                               nullptr, {[&](const SemanticDocument& document) { published = document; }, {}, {}, {}});
  QApplication::clipboard()->setText(text);
  editor.textView()->paste();
  return published.value();
}

SemanticDocument longNote(std::int64_t kind) {
  switch (kind) {
    case 0: return paragraphs(10'000);
    case 1: return blocknotes::noteOfLines(10'000);
    default: return pasted();
  }
}

// Where the keys go: the note's start, or the start of its middle block.
std::int64_t caretFor(const SemanticDocument& note, std::int64_t place) {
  if (place == 0) return 0;
  std::int64_t offset = 0;
  const std::size_t middle = note.containers.size() / 2;
  for (std::size_t i = 0; i < middle; ++i) {
    offset += static_cast<std::int64_t>(QString::fromStdString(note.containers[i].plainText()).size()) + 1;
  }
  return offset;
}

struct Timing {
  double total = 0;
  double longest = 0;
  void add(double elapsed) {
    total += elapsed;
    longest = std::max(longest, elapsed);
  }
};

void BM_LongNoteKeystroke(benchmark::State& state) {
  application();
  const SemanticDocument document = longNote(state.range(0));
  const std::int64_t caret = caretFor(document, state.range(1));
  pallimer::testing::Harness harness;
  harness.fake.library->stored = benchnotes::notes(100);
  const auto created = document::NoteTime(std::chrono::seconds(1'800'000'000));  // newest: the first card
  const document::Note note{benchnotes::noteID(1'000'000), document, created, created};
  harness.fake.library->stored.push_back(note);
  const std::unique_ptr<pallimer::NoteStore> store = harness.openStore();
  QTemporaryDir folder;
  platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));

  pallimer::ContentView window(*store, defaults, harness.analytics);
  window.resize(1280, 720);
  window.show();
  store->list().setSelection(note.id);
  window.paneFocus().set(pallimer::Pane::editor);
  flush();
  pallimer::BlockTextView& windowView = *window.detail().editor()->blockEditor().textView();

  std::int64_t bareChanges = 0;
  pallimer::BlockEditor bare({document, document::NoteFontStyle::sansSerif, true, true}, nullptr,
                             {[&](const SemanticDocument&) { ++bareChanges; }, {}, {}, {}});
  bare.resize(windowView.parentWidget()->size());
  bare.show();
  flush();
  pallimer::BlockTextView& bareView = *bare.textView();

  Timing windowTime;
  Timing bareTime;
  int typed = blocknotes::kKeystrokesPerNote;
  for (auto _ : state) {
    if (typed == blocknotes::kKeystrokesPerNote) {  // keep the typed word short, as typing does
      state.PauseTiming();
      store->updateDocument(note.id, document, std::nullopt);
      bare.setInput({document, document::NoteFontStyle::sansSerif, true, true});
      flush();
      windowView.setSelectionRange(blockediting::TextRange::caret(caret));
      bareView.setSelectionRange(blockediting::TextRange::caret(caret));
      flush();
      typed = 0;
      state.ResumeTiming();
    }
    const double inWindow = typeKeyAndRepaint(windowView);
    const double alone = typeKeyAndRepaint(bareView);
    windowTime.add(inWindow);
    bareTime.add(alone);
    state.SetIterationTime(inWindow + alone);
    ++typed;
  }
  if (bareChanges == 0) state.SkipWithError("the bare editor saw no keystroke");
  const double n = static_cast<double>(state.iterations());
  state.counters["us_window"] = windowTime.total / n * 1e6;
  state.counters["us_editor"] = bareTime.total / n * 1e6;
  state.counters["ratio"] = windowTime.total / bareTime.total;
  state.counters["max_ms_window"] = windowTime.longest * 1e3;
  state.counters["max_ms_editor"] = bareTime.longest * 1e3;
}
BENCHMARK(BM_LongNoteKeystroke)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"note", "place"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);

}  // namespace
