// One keystroke through the block editor widget (a key event to `onChange`) on notes of 100, 1,000
// and 10,000 lines, beside the edit model's own `replace` and a full re-render of the same note, in
// the same run. The editor applies a keystroke as the one block it changed, so its cost should stay
// close to the model's, while a full re-render grows with the whole note. Runs offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <memory>

#include "block_edit_model.h"
#include "block_notes.h"
#include "offscreen_application.h"
#include "ui/block_editor/block_editor.h"
#include "ui/block_editor/block_rendering.h"
#include "ui/block_editor/block_text_view.h"

namespace {

using namespace blocknotes;
using blockediting::SemanticDocument;
using blockediting::TextRange;

QApplication& application() { return benchnotes::offscreenApplication("bench_block_editor"); }

struct ShownEditor {
  explicit ShownEditor(const SemanticDocument& note) {
    application();
    editor = std::make_unique<pallimer::BlockEditor>(
        pallimer::BlockEditorInput{note, document::NoteFontStyle::sansSerif, true, true}, nullptr,
        pallimer::BlockEditorCallbacks{[this](const SemanticDocument&) { ++changes; }, {}, {}, {}});
    editor->resize(640, 800);
    editor->show();
    QCoreApplication::processEvents();
  }
  std::unique_ptr<pallimer::BlockEditor> editor;
  std::int64_t changes = 0;
};

void BM_EditorKeystroke(benchmark::State& state) {
  const SemanticDocument note = noteOfLines(state.range(0));
  const SemanticDocument other = noteOfLines(state.range(0));
  ShownEditor shown(note);
  pallimer::BlockTextView& view = *shown.editor->textView();
  const std::int64_t start = middleLineStart(state.range(0));
  view.setSelectionRange(TextRange::caret(start));
  int typed = 0;
  bool useOther = false;
  for (auto _ : state) {
    if (typed == kKeystrokesPerNote) {
      state.PauseTiming();
      useOther = !useOther;  // another note, so the editor takes it as an outside document
      shown.editor->setInput({useOther ? other : note, document::NoteFontStyle::sansSerif, true, true});
      view.setSelectionRange(TextRange::caret(start));
      QCoreApplication::processEvents();
      typed = 0;
      state.ResumeTiming();
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(&view, &press);
    ++typed;
  }
  if (shown.changes != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("a keystroke made no change");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EditorKeystroke)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ModelKeystroke(benchmark::State& state) { typeInTheMiddle(state, noteOfLines(state.range(0))); }
BENCHMARK(BM_ModelKeystroke)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// What every keystroke would cost if the editor rendered the whole document: the text document
// rebuilt and laid out as far as the caret needs.
void BM_FullRender(benchmark::State& state) {
  const SemanticDocument note = noteOfLines(state.range(0));
  application();
  pallimer::BlockTextView view;  // no coordinator: nothing reacts to the rebuilt text
  view.resize(640, 800);
  view.show();
  const std::int64_t start = middleLineStart(state.range(0));
  for (auto _ : state) {
    view.mutableParagraphs() = pallimer::renderDocument(*view.document(), note, document::NoteFontStyle::sansSerif);
    view.setSelectionRange(TextRange::caret(start));
    view.ensureCursorVisible();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullRender)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
