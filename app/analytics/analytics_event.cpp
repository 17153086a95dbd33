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

}  // namespace

std::string_view rawValue(AnalyticsError error) {
  switch (error) {
    case AnalyticsError::storeStartupFailed: return "store.startup_failed";
    case AnalyticsError::storeSaveFailed: return "store.save_failed";
    case AnalyticsError::storeArchiveFailed: return "store.archive_failed";
    case AnalyticsError::storeRestoreFailed: return "store.restore_failed";
    case AnalyticsError::storeQuitFlushFailed: return "store.quit_flush_failed";
    case AnalyticsError::archiveLoadFailed: return "archive.load_failed";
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
    case Kind::searchUsed: return "Search.used";
    case Kind::error:
    case Kind::libraryRecovery: return kAnalyticsErrorSignalName;
    case Kind::noteLinkCopied: return "Note.linkCopied";
    case Kind::noteFontChanged: return "Settings.noteFontChanged";
    case Kind::blockTypeChanged: return "Editor.blockTypeChanged";
    case Kind::checkboxToggled: return "Editor.checkboxToggled";
  }
  return {};
}

std::map<std::string, std::string> AnalyticsEvent::parameters() const {
  switch (kind_) {
    case Kind::noteCreated:
    case Kind::noteOpened:
    case Kind::noteLinkCopied: return {};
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
