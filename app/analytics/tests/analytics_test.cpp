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

TEST(Analytics, HandsEventsToItsSinkAndDropsThemWithoutOne) {
  auto sink = std::make_shared<RecordingAnalyticsSink>();
  Analytics analytics(sink);
  analytics.record(AnalyticsEvent::noteLinkCopied());
  EXPECT_EQ(sink->events, std::vector<AnalyticsEvent>{AnalyticsEvent::noteLinkCopied()});
  Analytics().record(AnalyticsEvent::noteLinkCopied());  // nowhere to go: dropped quietly
}

}  // namespace
}  // namespace pallimer
