// The usage events the application records, with the names and parameters they are sent under.
// Every event carries "accountState" besides its own parameters; nothing in an event is user text
// but an announcement identifier, and that only after a strict check.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/analytics/analytics_vocabulary.h"
#include "app/library_backup/library_failure_diagnosis.h"

namespace pallimer {

// An announcement's identifier as it is safe to send: the published identifier when it has 1 to
// 64 bytes, each a lower-case ASCII letter, a digit, "-", "." or "_"; otherwise "invalid".
class AnalyticsAnnouncementID {
 public:
  static constexpr std::size_t kMaximumBytes = 64;

  explicit AnalyticsAnnouncementID(std::string_view publishedID);

  const std::string& value() const { return value_; }
  bool operator==(const AnalyticsAnnouncementID&) const = default;

 private:
  std::string value_;
};

// What a library recovery report carries under the error id key.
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
    archiveOpened,
    settingsOpened,
    noteFontChanged,
    paneToggled,
    blockTypeChanged,
    checkboxToggled,
    signInStarted,
    signInCompleted,
    signInCancelled,
    otherNotesDecision,
    manualSyncRequested,
    signedOut,
    accountDeleted,
    announcementShown,
    announcementCTATapped,
    announcementDismissed,
    error,
    libraryRecovery,
  };

  // One per event kind, in the same order, but for the two error events, which share the last.
  enum class Name {
    noteCreated,
    noteOpened,
    noteArchived,
    noteRestored,
    noteLinkCopied,
    noteLinkOpened,
    noteExported,
    searchUsed,
    archiveOpened,
    settingsOpened,
    noteFontChanged,
    paneToggled,
    blockTypeChanged,
    checkboxToggled,
    signInStarted,
    signInCompleted,
    signInCancelled,
    otherNotesDecision,
    manualSyncRequested,
    signedOut,
    accountDeleted,
    announcementShown,
    announcementCTATapped,
    announcementDismissed,
    errorSignal,
  };

  static AnalyticsEvent noteCreated() { return AnalyticsEvent(Kind::noteCreated); }
  static AnalyticsEvent noteOpened() { return AnalyticsEvent(Kind::noteOpened); }
  static AnalyticsEvent noteArchived(AnalyticsArchiveVia via);
  static AnalyticsEvent noteRestored() { return AnalyticsEvent(Kind::noteRestored); }
  static AnalyticsEvent noteLinkCopied() { return AnalyticsEvent(Kind::noteLinkCopied); }
  static AnalyticsEvent noteLinkOpened(AnalyticsLinkResult result);
  static AnalyticsEvent noteExported(AnalyticsExportDestination destination);
  static AnalyticsEvent searchUsed(AnalyticsSearchScope scope);
  static AnalyticsEvent archiveOpened() { return AnalyticsEvent(Kind::archiveOpened); }
  static AnalyticsEvent settingsOpened() { return AnalyticsEvent(Kind::settingsOpened); }
  static AnalyticsEvent noteFontChanged(AnalyticsFont font);
  static AnalyticsEvent paneToggled(AnalyticsPane pane);
  static AnalyticsEvent blockTypeChanged(AnalyticsBlockKind kind, AnalyticsBlockSource source);
  static AnalyticsEvent checkboxToggled(bool checked);
  static AnalyticsEvent signInStarted() { return AnalyticsEvent(Kind::signInStarted); }
  static AnalyticsEvent signInCompleted() { return AnalyticsEvent(Kind::signInCompleted); }
  static AnalyticsEvent signInCancelled() { return AnalyticsEvent(Kind::signInCancelled); }
  static AnalyticsEvent otherNotesDecision(AnalyticsOtherNotesChoice choice);
  static AnalyticsEvent manualSyncRequested() { return AnalyticsEvent(Kind::manualSyncRequested); }
  static AnalyticsEvent signedOut() { return AnalyticsEvent(Kind::signedOut); }
  static AnalyticsEvent accountDeleted() { return AnalyticsEvent(Kind::accountDeleted); }
  static AnalyticsEvent announcementShown(AnalyticsAnnouncementKind kind, AnalyticsAnnouncementTrigger trigger,
                                          AnalyticsAnnouncementID id);
  static AnalyticsEvent announcementCTATapped(AnalyticsAnnouncementID id);
  static AnalyticsEvent announcementDismissed(AnalyticsAnnouncementID id);
  static AnalyticsEvent error(AnalyticsError code);
  static AnalyticsEvent libraryRecovery(LibraryCorruption kind, AnalyticsRecoveryOutcome outcome);

  Kind kind() const { return kind_; }
  Name name() const;
  // The error's code; meaningful for the kind `error` only.
  AnalyticsError errorCode() const { return error_; }
  // "accountState" with the given state, and the event's own parameters.
  std::map<std::string, std::string> parameters(AnalyticsAccountState accountState) const;

  bool operator==(const AnalyticsEvent&) const = default;

 private:
  explicit AnalyticsEvent(Kind kind) : kind_(kind) {}

  Kind kind_;
  // Each meaningful only for the kinds that carry it; the others keep their defaults.
  AnalyticsArchiveVia archiveVia_ = AnalyticsArchiveVia::contextMenu;
  AnalyticsLinkResult linkResult_ = AnalyticsLinkResult::opened;
  AnalyticsExportDestination exportDestination_ = AnalyticsExportDestination::copy;
  AnalyticsSearchScope searchScope_ = AnalyticsSearchScope::notes;
  AnalyticsFont font_ = AnalyticsFont::sansSerif;
  AnalyticsPane pane_ = AnalyticsPane::notes;
  AnalyticsBlockKind blockKind_ = AnalyticsBlockKind::text;
  AnalyticsBlockSource blockSource_ = AnalyticsBlockSource::formatMenu;
  bool checked_ = false;
  AnalyticsOtherNotesChoice otherNotesChoice_ = AnalyticsOtherNotesChoice::add;
  AnalyticsAnnouncementKind announcementKind_ = AnalyticsAnnouncementKind::releaseNotes;
  AnalyticsAnnouncementTrigger announcementTrigger_ = AnalyticsAnnouncementTrigger::automatic;
  AnalyticsAnnouncementID announcementID_{""};
  AnalyticsError error_ = AnalyticsError::storeStartupFailed;
  LibraryCorruption corruption_ = LibraryCorruption::storage;
  AnalyticsRecoveryOutcome recoveryOutcome_ = AnalyticsRecoveryOutcome::detected;
};

// "Note.created", "Editor.blockTypeChanged" and so on; the error signal name for `errorSignal`.
std::string_view rawValue(AnalyticsEvent::Name name);

}  // namespace pallimer
