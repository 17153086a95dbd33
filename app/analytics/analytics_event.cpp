#include "app/analytics/analytics_event.h"

namespace pallimer {
namespace {

std::string_view blockKindName(AnalyticsBlockKind kind) {
  switch (kind) {
    case AnalyticsBlockKind::text: return "text";
    case AnalyticsBlockKind::heading: return "heading";
    case AnalyticsBlockKind::bullet: return "bullet";
    case AnalyticsBlockKind::checkbox: return "checkbox";
  }
  return {};
}

std::string_view blockSourceName(AnalyticsBlockSource source) {
  switch (source) {
    case AnalyticsBlockSource::formatMenu: return "formatMenu";
    case AnalyticsBlockSource::slashMenu: return "slashMenu";
    case AnalyticsBlockSource::formatBar: return "formatBar";
  }
  return {};
}

std::string_view archiveViaName(AnalyticsArchiveVia via) {
  switch (via) {
    case AnalyticsArchiveVia::contextMenu: return "contextMenu";
    case AnalyticsArchiveVia::menuBar: return "menuBar";
    case AnalyticsArchiveVia::swipe: return "swipe";
  }
  return {};
}

std::string_view linkResultName(AnalyticsLinkResult result) {
  switch (result) {
    case AnalyticsLinkResult::opened: return "opened";
    case AnalyticsLinkResult::notFound: return "notFound";
    case AnalyticsLinkResult::notRecognized: return "notRecognized";
  }
  return {};
}

std::string_view exportDestinationName(AnalyticsExportDestination destination) {
  switch (destination) {
    case AnalyticsExportDestination::copy: return "copy";
    case AnalyticsExportDestination::save: return "save";
    case AnalyticsExportDestination::other: return "other";
  }
  return {};
}

}  // namespace

std::string_view rawValue(AnalyticsError error) {
  switch (error) {
    case AnalyticsError::storeStartupFailed: return "store.startup_failed";
    case AnalyticsError::storeSaveFailed: return "store.save_failed";
    case AnalyticsError::storeArchiveFailed: return "store.archive_failed";
    case AnalyticsError::storeRestoreFailed: return "store.restore_failed";
    case AnalyticsError::storeQuitFlushFailed: return "store.quit_flush_failed";
    case AnalyticsError::archiveLoadFailed: return "archive.load_failed";
    case AnalyticsError::exportFailed: return "export.failed";
  }
  return {};
}

std::string_view rawValue(AnalyticsRecoveryOutcome outcome) {
  switch (outcome) {
    case AnalyticsRecoveryOutcome::detected: return "detected";
    case AnalyticsRecoveryOutcome::restoredLocal: return "restoredLocal";
    case AnalyticsRecoveryOutcome::restoredRemote: return "restoredRemote";
    case AnalyticsRecoveryOutcome::failed: return "failed";
    case AnalyticsRecoveryOutcome::cancelled: return "cancelled";
  }
  return {};
}

std::string_view AnalyticsEvent::name() const {
  switch (kind_) {
    case Kind::noteCreated: return "Note.created";
    case Kind::noteOpened: return "Note.opened";
    case Kind::noteArchived: return "Note.archived";
    case Kind::noteRestored: return "Note.restored";
    case Kind::noteLinkOpened: return "Note.linkOpened";
    case Kind::noteExported: return "Note.exported";
    case Kind::searchUsed: return "Search.used";
    case Kind::error:
    case Kind::libraryRecovery: return kAnalyticsErrorSignalName;
    case Kind::noteLinkCopied: return "Note.linkCopied";
    case Kind::noteFontChanged: return "Settings.noteFontChanged";
    case Kind::blockTypeChanged: return "Editor.blockTypeChanged";
    case Kind::checkboxToggled: return "Editor.checkboxToggled";
    case Kind::archiveOpened: return "Archive.opened";
    case Kind::paneToggled: return "Layout.paneToggled";
    case Kind::settingsOpened: return "Settings.opened";
  }
  return {};
}

std::map<std::string, std::string> AnalyticsEvent::parameters() const {
  switch (kind_) {
    case Kind::noteCreated:
    case Kind::noteOpened:
    case Kind::noteRestored:
    case Kind::noteLinkCopied:
    case Kind::archiveOpened:
    case Kind::settingsOpened: return {};
    case Kind::paneToggled: return {{"pane", pane_ == AnalyticsPane::notes ? "notes" : "editor"}};
    case Kind::noteArchived: return {{"via", std::string(archiveViaName(archiveVia_))}};
    case Kind::noteLinkOpened: return {{"result", std::string(linkResultName(linkResult_))}};
    case Kind::noteExported: return {{"destination", std::string(exportDestinationName(exportDestination_))}};
    case Kind::searchUsed: return {{"scope", searchScope_ == AnalyticsSearchScope::notes ? "notes" : "archive"}};
    case Kind::error: return {{std::string(kAnalyticsErrorIDKey), std::string(rawValue(error_))}};
    case Kind::libraryRecovery:
      return {{std::string(kAnalyticsErrorIDKey), std::string(kLibraryRecoveryErrorCode)},
              {"classification", std::string(rawValue(corruption_))},
              {"outcome", std::string(rawValue(recoveryOutcome_))}};
    case Kind::noteFontChanged: return {{"font", font_ == AnalyticsFont::serif ? "serif" : "sansSerif"}};
    case Kind::blockTypeChanged:
      return {{"kind", std::string(blockKindName(blockKind_))}, {"source", std::string(blockSourceName(blockSource_))}};
    case Kind::checkboxToggled: return {{"checked", checked_ ? "true" : "false"}};
  }
  return {};
}

}  // namespace pallimer
