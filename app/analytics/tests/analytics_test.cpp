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

TEST(AnalyticsEvent, NoteStoreEventsAndErrorCodes) {
  using Parameters = std::map<std::string, std::string>;
  const std::string key(kAnalyticsErrorIDKey);
  struct Case {
    AnalyticsEvent event;
    std::string_view name;
    Parameters parameters;
  };
  const Case cases[] = {
      {AnalyticsEvent::noteCreated(), "Note.created", {}},
      {AnalyticsEvent::noteOpened(), "Note.opened", {}},
      {AnalyticsEvent::noteArchived(AnalyticsArchiveVia::contextMenu), "Note.archived", {{"via", "contextMenu"}}},
      {AnalyticsEvent::noteArchived(AnalyticsArchiveVia::menuBar), "Note.archived", {{"via", "menuBar"}}},
      {AnalyticsEvent::noteArchived(AnalyticsArchiveVia::swipe), "Note.archived", {{"via", "swipe"}}},
      {AnalyticsEvent::noteRestored(), "Note.restored", {}},
      {AnalyticsEvent::archiveOpened(), "Archive.opened", {}},
      {AnalyticsEvent::paneToggled(AnalyticsPane::notes), "Layout.paneToggled", {{"pane", "notes"}}},
      {AnalyticsEvent::paneToggled(AnalyticsPane::editor), "Layout.paneToggled", {{"pane", "editor"}}},
      {AnalyticsEvent::settingsOpened(), "Settings.opened", {}},
      {AnalyticsEvent::noteLinkOpened(AnalyticsLinkResult::opened), "Note.linkOpened", {{"result", "opened"}}},
      {AnalyticsEvent::noteLinkOpened(AnalyticsLinkResult::notFound), "Note.linkOpened", {{"result", "notFound"}}},
      {AnalyticsEvent::noteLinkOpened(AnalyticsLinkResult::notRecognized), "Note.linkOpened",
       {{"result", "notRecognized"}}},
      {AnalyticsEvent::noteExported(AnalyticsExportDestination::copy), "Note.exported", {{"destination", "copy"}}},
      {AnalyticsEvent::noteExported(AnalyticsExportDestination::save), "Note.exported", {{"destination", "save"}}},
      {AnalyticsEvent::noteExported(AnalyticsExportDestination::other), "Note.exported", {{"destination", "other"}}},
      {AnalyticsEvent::searchUsed(AnalyticsSearchScope::notes), "Search.used", {{"scope", "notes"}}},
      {AnalyticsEvent::searchUsed(AnalyticsSearchScope::archive), "Search.used", {{"scope", "archive"}}},
      {AnalyticsEvent::error(AnalyticsError::storeStartupFailed), kAnalyticsErrorSignalName, {{key, "store.startup_failed"}}},
      {AnalyticsEvent::error(AnalyticsError::storeSaveFailed), kAnalyticsErrorSignalName, {{key, "store.save_failed"}}},
      {AnalyticsEvent::error(AnalyticsError::storeArchiveFailed), kAnalyticsErrorSignalName, {{key, "store.archive_failed"}}},
      {AnalyticsEvent::error(AnalyticsError::storeRestoreFailed), kAnalyticsErrorSignalName, {{key, "store.restore_failed"}}},
      {AnalyticsEvent::error(AnalyticsError::storeQuitFlushFailed), kAnalyticsErrorSignalName,
       {{key, "store.quit_flush_failed"}}},
      {AnalyticsEvent::error(AnalyticsError::archiveLoadFailed), kAnalyticsErrorSignalName, {{key, "archive.load_failed"}}},
      {AnalyticsEvent::error(AnalyticsError::exportFailed), kAnalyticsErrorSignalName, {{key, "export.failed"}}},
      {AnalyticsEvent::libraryRecovery(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::restoredRemote),
       kAnalyticsErrorSignalName,
       {{key, "store.corruption"}, {"classification", "noteIdentity"}, {"outcome", "restoredRemote"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.event.name(), c.name);
    EXPECT_EQ(c.event.parameters(), c.parameters) << c.name;
  }
}

TEST(Analytics, ReportsEachLibraryRecoveryOutcomeOncePerIncident) {
  auto sink = std::make_shared<RecordingAnalyticsSink>();
  Analytics analytics(sink);
  const document::Uuid first(document::Uuid::Bytes{1});
  const document::Uuid second(document::Uuid::Bytes{2});
  analytics.reportLibraryRecovery(first, LibraryCorruption::storage, AnalyticsRecoveryOutcome::detected);
  analytics.reportLibraryRecovery(first, LibraryCorruption::storage, AnalyticsRecoveryOutcome::detected);
  analytics.reportLibraryRecovery(first, LibraryCorruption::storage, AnalyticsRecoveryOutcome::restoredLocal);
  analytics.reportLibraryRecovery(second, LibraryCorruption::schema, AnalyticsRecoveryOutcome::detected);
  EXPECT_EQ(sink->events,
            (std::vector<AnalyticsEvent>{
                AnalyticsEvent::libraryRecovery(LibraryCorruption::storage, AnalyticsRecoveryOutcome::detected),
                AnalyticsEvent::libraryRecovery(LibraryCorruption::storage, AnalyticsRecoveryOutcome::restoredLocal),
                AnalyticsEvent::libraryRecovery(LibraryCorruption::schema, AnalyticsRecoveryOutcome::detected)}));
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
