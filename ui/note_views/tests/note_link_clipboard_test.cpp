/*
 * Checks that copying a note link makes it readable from the clipboard both as text and as a URL,
 * and records one analytics event per copy. Both copies use the same clipboard and sink, so the
 * second also shows that a new link replaces the old one.
 */
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/analytics/recording_analytics_sink.h"
#include "ui/note_views/note_link_clipboard.h"

namespace pallimer {
namespace {

TEST(NoteLinkClipboard, WritesOneItemUnderBothTypesAndRecordsOneEvent) {
  RecordingAnalytics recording;
  const auto& sink = recording.sink;
  Analytics& analytics = recording.front;
  // The clipboard belongs to the application object, which must exist before this test runs.
  QClipboard& clipboard = *QGuiApplication::clipboard();

  const document::NoteLink first{*document::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};
  copyNoteLink(first, clipboard, &analytics);
  // The identifier was parsed in upper case; the link carries it in lower case.
  const QString url = QStringLiteral("pallimer://note/e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_NE(clipboard.mimeData(), nullptr);
  EXPECT_EQ(clipboard.mimeData()->text(), url);
  EXPECT_EQ(clipboard.mimeData()->urls(), QList<QUrl>{QUrl(url)});
  EXPECT_EQ(sink->events, std::vector<AnalyticsEvent>{AnalyticsEvent::noteLinkCopied()});

  const document::NoteLink second{*document::Uuid::parse("00000000-0000-0000-0000-00000000000A")};
  copyNoteLink(second, clipboard, &analytics);
  EXPECT_EQ(clipboard.mimeData()->text(), QStringLiteral("pallimer://note/00000000-0000-0000-0000-00000000000a"));
  EXPECT_EQ(sink->events.size(), 2u);
}

}  // namespace
}  // namespace pallimer
