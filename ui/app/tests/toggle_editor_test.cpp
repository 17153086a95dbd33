/*
 * Runs the editor toggle against a real detail view over a one-note store, once hiding and once
 * showing. Hiding is tried in the middle of an input-method composition, so the test sees both the
 * text reach the note and the selection go. The flag passed in is the state before the toggle, so
 * false hides.
 */
#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QPointer>

#include "ui/app/toggle_editor.h"
#include "ui/block_editor/block_text_view.h"
#include "ui/notes_window/detail_view.h"
#include "ui/notes_window/tests/window_fixture.h"

namespace pallimer {
namespace {

using testing::noteAt;
using testing::settleWidgets;
using testing::showActive;
using testing::StoreFixture;

struct EditorHost : StoreFixture {
  EditorHost() : StoreFixture({noteAt("hello", 1, 1)}) {
    store->list().setSelection(store->list().notes().front().id);
    detail = std::make_unique<DetailView>(*store, paneFocus, harness.analytics);
    showActive(*detail, {600, 400});
    text().setFocus();
    settleWidgets();
  }
  BlockTextView& text() const { return *detail->editor()->blockEditor().textView(); }
  int toggles() const { return harness.events(AnalyticsEvent::Kind::paneToggled); }
  std::unique_ptr<DetailView> detail;
};

TEST(ToggleEditor, HidingCommitsTheCompositionClearsTheSelectionAndRecordsTheToggle) {
  EditorHost host;
  const document::Uuid id = *host.store->list().selection();
  // Hiding clears the selection, which may affect the view, so a guarded pointer is checked before
  // the view is used again.
  const QPointer<BlockTextView> edited = &host.text();
  // Puts the caret after "hello", so the composed "ka" has to end up as "helloka".
  QTest::keyClick(&host.text(), Qt::Key_End);
  QInputMethodEvent composing(QStringLiteral("ka"), {});
  QCoreApplication::sendEvent(&host.text(), &composing);
  ASSERT_TRUE(host.text().hasMarkedText());

  EXPECT_TRUE(toggleEditor(false, *host.store, &host.harness.analytics));
  ASSERT_TRUE(edited);
  EXPECT_FALSE(edited->hasMarkedText());
  EXPECT_FALSE(edited->hasFocus());
  EXPECT_EQ(host.store->list().selection(), std::nullopt);
  EXPECT_EQ(host.store->list().notes()[*host.store->list().index(id)].document.plainText(), "helloka");
  EXPECT_EQ(host.toggles(), 1);
  EXPECT_EQ(host.harness.sink->events.back(), AnalyticsEvent::paneToggled(AnalyticsPane::editor));
}

TEST(ToggleEditor, ShowingLeavesTheSelectionAlone) {
  EditorHost host;
  // Showing must neither clear nor replace this, yet it still records one toggle.
  const auto selection = host.store->list().selection();
  EXPECT_FALSE(toggleEditor(true, *host.store, &host.harness.analytics));
  EXPECT_EQ(host.store->list().selection(), selection);
  EXPECT_EQ(host.toggles(), 1);
}

}  // namespace
}  // namespace pallimer
