#include <gtest/gtest.h>

#include "app/analytics/analytics.h"
#include "app/analytics/recording_analytics_sink.h"

namespace pallimer {
namespace {

TEST(AnalyticsEvent, NamesAndParameters) {
  EXPECT_EQ(AnalyticsEvent::noteLinkCopied().name(), "Note.linkCopied");
  EXPECT_TRUE(AnalyticsEvent::noteLinkCopied().parameters().empty());
  EXPECT_EQ(AnalyticsEvent::noteFontChanged(AnalyticsFont::serif).name(), "Settings.noteFontChanged");
  using Parameters = std::map<std::string, std::string>;
  EXPECT_EQ(AnalyticsEvent::noteFontChanged(AnalyticsFont::serif).parameters(), (Parameters{{"font", "serif"}}));
  EXPECT_EQ(AnalyticsEvent::noteFontChanged(AnalyticsFont::sansSerif).parameters(), (Parameters{{"font", "sansSerif"}}));
}

TEST(AnalyticsEvent, EditorEventsNameTheirKindSourceAndCheckedState) {
  struct Case {
    AnalyticsEvent event;
    std::string_view name;
    std::map<std::string, std::string> parameters;
  };
  const Case cases[] = {
      {AnalyticsEvent::blockTypeChanged(AnalyticsBlockKind::heading, AnalyticsBlockSource::formatMenu),
       "Editor.blockTypeChanged", {{"kind", "heading"}, {"source", "formatMenu"}}},
      {AnalyticsEvent::blockTypeChanged(AnalyticsBlockKind::text, AnalyticsBlockSource::slashMenu),
       "Editor.blockTypeChanged", {{"kind", "text"}, {"source", "slashMenu"}}},
      {AnalyticsEvent::blockTypeChanged(AnalyticsBlockKind::bullet, AnalyticsBlockSource::formatBar),
       "Editor.blockTypeChanged", {{"kind", "bullet"}, {"source", "formatBar"}}},
      {AnalyticsEvent::blockTypeChanged(AnalyticsBlockKind::checkbox, AnalyticsBlockSource::slashMenu),
       "Editor.blockTypeChanged", {{"kind", "checkbox"}, {"source", "slashMenu"}}},
      {AnalyticsEvent::checkboxToggled(true), "Editor.checkboxToggled", {{"checked", "true"}}},
      {AnalyticsEvent::checkboxToggled(false), "Editor.checkboxToggled", {{"checked", "false"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.event.name(), c.name);
    EXPECT_EQ(c.event.parameters(), c.parameters) << c.name;
  }
  EXPECT_NE(AnalyticsEvent::checkboxToggled(true), AnalyticsEvent::checkboxToggled(false));
}

TEST(Analytics, HandsEventsToItsSinkAndDropsThemWithoutOne) {
  auto sink = std::make_shared<RecordingAnalyticsSink>();
  Analytics analytics(sink);
  analytics.record(AnalyticsEvent::noteLinkCopied());
  EXPECT_EQ(sink->events, std::vector<AnalyticsEvent>{AnalyticsEvent::noteLinkCopied()});
  Analytics().record(AnalyticsEvent::noteLinkCopied());  // nowhere to go: dropped quietly
}

}  // namespace
}  // namespace pallimer
