/*
 * Checks how the chosen note font is read from and written to a settings file, and how the picker
 * button follows it. A new fixture is built for each test, so each starts without a stored style.
 * The tests reach the same stored value from two sides, through the selection or the picker's menu
 * and directly through `defaults_`, and read the recorded events through `sink_`.
 */
#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/analytics/recording_analytics_sink.h"
#include "ui/note_views/note_font_picker.h"

namespace pallimer {
namespace {

class NoteFontTest : public ::testing::Test {
 protected:
  // Declaration order matters: `defaults_` takes a path in the folder, and `selection_` takes both
  // `defaults_` and `analytics_`.
  QTemporaryDir folder_;
  platform::UserDefaults defaults_{folder_.filePath("defaults.ini")};
  RecordingAnalytics recording_;
  std::shared_ptr<RecordingAnalyticsSink>& sink_ = recording_.sink;
  Analytics& analytics_ = recording_.front;
  NoteFontSelection selection_{defaults_, analytics_};
};

TEST_F(NoteFontTest, MissingOrUnknownStoredValuesReadAsSansSerif) {
  EXPECT_EQ(selection_.style(), document::NoteFontStyle::sansSerif);
  // Matching is exact, so another case, a trailing space or an empty string falls back too.
  for (const char* stored : {"Serif", "SERIF", "serif ", "mono", ""}) {
    defaults_.setString("noteFontStyle", stored);
    EXPECT_EQ(selection_.style(), document::NoteFontStyle::sansSerif) << stored;
  }
  defaults_.setString("noteFontStyle", "serif");
  EXPECT_EQ(selection_.style(), document::NoteFontStyle::serif);
}

TEST_F(NoteFontTest, OnlyARealChangeIsStoredAndRecorded) {
  // Sans serif already applies by default, so selecting it leaves the key absent.
  selection_.select(document::NoteFontStyle::sansSerif);
  EXPECT_EQ(defaults_.string("noteFontStyle"), std::nullopt);
  EXPECT_TRUE(sink_->events.empty());

  selection_.select(document::NoteFontStyle::serif);
  EXPECT_EQ(defaults_.string("noteFontStyle"), QStringLiteral("serif"));
  selection_.select(document::NoteFontStyle::serif);
  // Two selections of serif leave one event.
  EXPECT_EQ(sink_->events, std::vector<AnalyticsEvent>{AnalyticsEvent::noteFontChanged(AnalyticsFont::serif)});
}

TEST_F(NoteFontTest, PickerShowsTheStoredStyleAndChoosesThroughItsMenu) {
  NoteFontPicker picker(selection_);
  EXPECT_EQ(picker.text(), QStringLiteral("Sans Serif"));
  EXPECT_EQ(picker.accessibleName(), QStringLiteral("Note font"));
  const QList<QAction*> rows = picker.menu()->actions();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->text(), QStringLiteral("Sans Serif"));
  EXPECT_EQ(rows[1]->text(), QStringLiteral("Serif"));
  EXPECT_TRUE(rows[0]->isChecked());

  rows[1]->trigger();
  EXPECT_EQ(defaults_.string("noteFontStyle"), QStringLiteral("serif"));
  EXPECT_EQ(picker.text(), QStringLiteral("Serif"));
  EXPECT_EQ(picker.accessibleDescription(), QStringLiteral("Serif"));
  EXPECT_TRUE(rows[1]->isChecked());
  rows[1]->trigger();
  EXPECT_EQ(sink_->events.size(), 1u);

  // A write from elsewhere shows as well.
  defaults_.setString("noteFontStyle", "sansSerif");
  // No event loop runs after the write, so a queued update would fail this check.
  EXPECT_EQ(picker.text(), QStringLiteral("Sans Serif"));
}

}  // namespace
}  // namespace pallimer
