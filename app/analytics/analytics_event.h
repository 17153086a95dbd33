// The usage events the application records, with the names and parameters they are sent under.
// Every event also carries the account-state parameter, which the analytics client adds when it sends.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/library_backup/library_failure_diagnosis.h"

namespace pallimer {

// The note font styles as the analytics vocabulary names them.
enum class AnalyticsFont { sansSerif, serif };

// The block kinds as the vocabulary names them, in the order of the document's block kinds.
enum class AnalyticsBlockKind { text, heading, bullet, checkbox };

// Where a block kind was chosen.
enum class AnalyticsBlockSource { formatMenu, slashMenu, formatBar };

// Which command archived a note.
enum class AnalyticsArchiveVia { contextMenu, menuBar, swipe };

// What opening a note link found.
enum class AnalyticsLinkResult { opened, notFound, notRecognized };

// Where an exported note went.
enum class AnalyticsExportDestination { copy, save, other };

// Which search field was used.
enum class AnalyticsSearchScope { notes, archive };

// Which pane of the notes window was hidden or shown.
enum class AnalyticsPane { notes, editor };

// How a library recovery incident went.
enum class AnalyticsRecoveryOutcome { detected, restoredLocal, restoredRemote, failed, cancelled };

// The error codes sent with an error event (those of the note store so far).
enum class AnalyticsError {
  storeStartupFailed,
  storeSaveFailed,
  storeArchiveFailed,
  storeRestoreFailed,
  storeQuitFlushFailed,
  archiveLoadFailed,
  exportFailed,
};

// "store.save_failed" and the like.
std::string_view rawValue(AnalyticsError error);

// Error events travel under the analytics service's reserved signal name, with the code under its
// reserved key.
inline constexpr std::string_view kAnalyticsErrorSignalName = "TelemetryDeck.Error.occurred";
inline constexpr std::string_view kAnalyticsErrorIDKey = "TelemetryDeck.Error.id";
inline constexpr std::string_view kLibraryRecoveryErrorCode = "store.corruption";

class AnalyticsEvent {
 public:
  enum class Kind {
    noteCreated,
    noteOpened,
    noteArchived,
    noteRestored,
    noteLinkCopied,
    noteLinkOpened,
    noteExported,
    searchUsed,
    noteFontChanged,
    blockTypeChanged,
    checkboxToggled,
    error,
    libraryRecovery,
    archiveOpened,
    paneToggled,
    settingsOpened,
  };

  static AnalyticsEvent noteCreated() { return AnalyticsEvent(Kind::noteCreated); }
  static AnalyticsEvent noteOpened() { return AnalyticsEvent(Kind::noteOpened); }
  static AnalyticsEvent searchUsed(AnalyticsSearchScope scope) {
    AnalyticsEvent event(Kind::searchUsed);
    event.searchScope_ = scope;
    return event;
  }
  static AnalyticsEvent error(AnalyticsError code) {
    AnalyticsEvent event(Kind::error);
    event.error_ = code;
    return event;
  }
  static AnalyticsEvent libraryRecovery(LibraryCorruption kind, AnalyticsRecoveryOutcome outcome) {
    AnalyticsEvent event(Kind::libraryRecovery);
    event.corruption_ = kind;
    event.recoveryOutcome_ = outcome;
    return event;
  }

  static AnalyticsEvent noteArchived(AnalyticsArchiveVia via) {
    AnalyticsEvent event(Kind::noteArchived);
    event.archiveVia_ = via;
    return event;
  }
  static AnalyticsEvent noteRestored() { return AnalyticsEvent(Kind::noteRestored); }
  static AnalyticsEvent archiveOpened() { return AnalyticsEvent(Kind::archiveOpened); }
  static AnalyticsEvent paneToggled(AnalyticsPane pane) {
    AnalyticsEvent event(Kind::paneToggled);
    event.pane_ = pane;
    return event;
  }
  static AnalyticsEvent settingsOpened() { return AnalyticsEvent(Kind::settingsOpened); }
  static AnalyticsEvent noteLinkCopied() { return AnalyticsEvent(Kind::noteLinkCopied); }
  static AnalyticsEvent noteLinkOpened(AnalyticsLinkResult result) {
    AnalyticsEvent event(Kind::noteLinkOpened);
    event.linkResult_ = result;
    return event;
  }
  static AnalyticsEvent noteExported(AnalyticsExportDestination destination) {
    AnalyticsEvent event(Kind::noteExported);
    event.exportDestination_ = destination;
    return event;
  }
  static AnalyticsEvent noteFontChanged(AnalyticsFont font) {
    AnalyticsEvent event(Kind::noteFontChanged);
    event.font_ = font;
    return event;
  }
  static AnalyticsEvent blockTypeChanged(AnalyticsBlockKind kind, AnalyticsBlockSource source) {
    AnalyticsEvent event(Kind::blockTypeChanged);
    event.blockKind_ = kind;
    event.blockSource_ = source;
    return event;
  }
  static AnalyticsEvent checkboxToggled(bool checked) {
    AnalyticsEvent event(Kind::checkboxToggled);
    event.checked_ = checked;
    return event;
  }

  Kind kind() const { return kind_; }
  // "Note.created", "Note.linkCopied", "Search.used", "Editor.blockTypeChanged" and so on; the
  // error signal name for errors and library recoveries.
  std::string_view name() const;
  // The event's own parameters: none for created, opened, restored and copied-link events, for an
  // opened archive and opened settings, "pane" for a pane toggle, "via"
  // for an archive, "result" for an opened link, "destination" for an export, "scope" for a
  // search, "font" for a font change, "kind" and "source" for a block kind change, "checked" for a
  // checkbox toggle, the error key for an error, and with it "classification" and "outcome" for a
  // library recovery.
  std::map<std::string, std::string> parameters() const;

  bool operator==(const AnalyticsEvent&) const = default;

 private:
  explicit AnalyticsEvent(Kind kind) : kind_(kind) {}

  Kind kind_;
  // Each meaningful only for the kinds that carry it; the others keep their defaults.
  AnalyticsFont font_ = AnalyticsFont::sansSerif;
  AnalyticsBlockKind blockKind_ = AnalyticsBlockKind::text;
  AnalyticsBlockSource blockSource_ = AnalyticsBlockSource::formatMenu;
  bool checked_ = false;
  AnalyticsSearchScope searchScope_ = AnalyticsSearchScope::notes;
  AnalyticsPane pane_ = AnalyticsPane::notes;
  AnalyticsArchiveVia archiveVia_ = AnalyticsArchiveVia::contextMenu;
  AnalyticsLinkResult linkResult_ = AnalyticsLinkResult::opened;
  AnalyticsExportDestination exportDestination_ = AnalyticsExportDestination::copy;
  AnalyticsError error_ = AnalyticsError::storeStartupFailed;
  LibraryCorruption corruption_ = LibraryCorruption::storage;
  AnalyticsRecoveryOutcome recoveryOutcome_ = AnalyticsRecoveryOutcome::detected;
};

std::string_view rawValue(AnalyticsRecoveryOutcome outcome);

}  // namespace pallimer
