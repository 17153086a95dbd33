// A block editor in a shown, active window on the offscreen platform, with its callbacks recorded,
// and the check that what the view shows equals a full rendering of the document it published.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "app/analytics/recording_analytics_sink.h"
#include "document_fixtures.h"
#include "ui/block_editor/block_editor.h"
#include "ui/block_editor/block_editor_coordinator.h"
#include "ui/block_editor/block_editor_session.h"
#include "ui/block_editor/block_rendering.h"
#include "ui/block_editor/block_text_view.h"

namespace pallimer::testing {

using namespace blockediting::testing;
using blockediting::SemanticBlockKind;
using blockediting::SemanticContainer;
using blockediting::SemanticDocument;
using blockediting::TextRange;

// Lets deferred work (focus, blur checks, formatting refreshes) run.
inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

struct EditorFixture {
  explicit EditorFixture(SemanticDocument document, bool allowsEditing = true, bool focused = true) {
    window = std::make_unique<QMainWindow>();
    window->resize(480, 360);
    editor = new BlockEditor({std::move(document), document::NoteFontStyle::sansSerif, focused, allowsEditing}, &session,
                             callbacks(), window.get());
    window->setCentralWidget(editor);
    window->show();
    QApplication::setActiveWindow(window.get());
    view().setFocus();
    settle();
  }

  BlockEditorCallbacks callbacks() {
    return {[this](const SemanticDocument& changed) { changes.push_back(changed); }, [this] { ++focusCount; },
            [this] { ++blurCount; }, [this] { ++timelineCount; }};
  }

  BlockTextView& view() const { return *editor->textView(); }
  BlockEditorCoordinator& coordinator() const { return editor->coordinator(); }
  const SemanticDocument& shown() const { return *coordinator().renderedDocument(); }
  std::u16string text() const { return view().text(); }

  void setDocument(SemanticDocument document, bool allowsEditing = true) {
    editor->setInput({std::move(document), document::NoteFontStyle::sansSerif, true, allowsEditing});
  }
  void place(std::int64_t location, std::int64_t length = 0) { view().setSelectionRange({location, length}); }
  void type(const QString& keys) { QTest::keyClicks(&view(), keys); }
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(&view(), key, modifiers); }
  void undo() { key(Qt::Key_Z, Qt::ControlModifier); }
  void redo() { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }

  RecordingAnalytics recording;
  std::shared_ptr<RecordingAnalyticsSink>& sink = recording.sink;
  Analytics& analytics = recording.front;
  BlockEditorSession session{analytics};
  std::vector<SemanticDocument> changes;
  int focusCount = 0;
  int blurCount = 0;
  int timelineCount = 0;
  std::unique_ptr<QMainWindow> window;
  BlockEditor* editor = nullptr;
};

// Adjacent fragments of one format count as one run, however the text document split them.
inline std::vector<std::pair<QString, QTextCharFormat>> runsOf(const QTextBlock& block) {
  std::vector<std::pair<QString, QTextCharFormat>> runs;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (!runs.empty() && runs.back().second == fragment.charFormat()) {
      runs.back().first += fragment.text();
    } else {
      runs.emplace_back(fragment.text(), fragment.charFormat());
    }
  }
  return runs;
}

// Text, block and character formats of every block, the paragraph list and the selection equal
// those of a full rendering of the shown document with the model's selection.
inline void expectMatchesFullRender(const EditorFixture& fixture) {
  const SemanticDocument& document = fixture.shown();
  QTextDocument full;
  const auto paragraphs = renderDocument(full, document, document::NoteFontStyle::sansSerif);
  EXPECT_EQ(fixture.view().paragraphs(), paragraphs);
  const QTextDocument& actual = *fixture.view().document();
  ASSERT_EQ(actual.blockCount(), full.blockCount());
  QTextBlock a = actual.begin();
  for (QTextBlock f = full.begin(); f.isValid(); f = f.next(), a = a.next()) {
    EXPECT_EQ(a.text(), f.text()) << "block " << f.blockNumber();
    EXPECT_TRUE(a.blockFormat() == f.blockFormat()) << "block format " << f.blockNumber();
    EXPECT_TRUE(a.charFormat() == f.charFormat()) << "block character format " << f.blockNumber();
    EXPECT_TRUE(runsOf(a) == runsOf(f)) << "runs " << f.blockNumber();
  }
  if (const auto& model = fixture.coordinator().model()) {
    EXPECT_EQ(fixture.view().selectionRange(), model->selection());
    EXPECT_EQ(document, model->document());
  }
}

}  // namespace pallimer::testing
