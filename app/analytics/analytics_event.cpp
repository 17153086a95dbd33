/*
 * Builds usage events and turns them into the name and text parameters they are sent under. A
 * factory fixes the kind and fills in the fields that kind carries; name() and parameters() later
 * choose by the kind alone which table entry and which fields to use. Announcement identifiers are
 * checked when they are constructed, so the event code can send them as they are.
 */
#include "app/analytics/analytics_event.h"

#include <algorithm>
#include <array>

#include "app/analytics/usage_analytics_names.h"

namespace pallimer {
namespace {

// Indexed by the number of a Name, so the order here must be that of the enum. Text added in only
// one of the two places shifts the names of the events after it; a text too few would leave the
// last entry empty without a compile error.
constexpr std::array<std::string_view, 25> kNames{
    "Note.created",
    "Note.opened",
    "Note.archived",
    "Note.restored",
    "Note.linkCopied",
    "Note.linkOpened",
    "Note.exported",
    "Search.used",
    "Archive.opened",
    "Settings.opened",
    "Settings.noteFontChanged",
    "Layout.paneToggled",
    "Editor.blockTypeChanged",
    "Editor.checkboxToggled",
    "Account.signInStarted",
    "Account.signInCompleted",
    "Account.signInCancelled",
    "Account.otherNotesDecision",
    "Sync.manualSyncRequested",
    "Account.signedOut",
    "Account.deleted",
    "Announcement.shown",
    "Announcement.ctaTapped",
    "Announcement.dismissed",
    kAnalyticsErrorSignalName,
};

// Plain ASCII comparisons keep the result independent of the locale; bytes of multi-byte UTF-8
// characters fail them all.
bool allowedInAnnouncementID(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The copy is needed because the parameter map owns its strings, while rawValue() returns a view.
template <typename E>
std::string text(E value) {
  return std::string(rawValue(value));
}

}  // namespace

// The empty check stands apart because all_of is true for an empty range. One bad byte replaces
// the whole identifier: "spring-2.1" is kept, "Spring-2.1" becomes "invalid".
AnalyticsAnnouncementID::AnalyticsAnnouncementID(std::string_view publishedID)
    : value_(!publishedID.empty() && publishedID.size() <= kMaximumBytes &&
                     std::ranges::all_of(publishedID, allowedInAnnouncementID)
                 ? std::string(publishedID)
                 : std::string("invalid")) {}

// As in the other factories, fields the kind does not carry keep their defaults, so the defaulted
// comparison finds two events equal when their kind and own values agree.
AnalyticsEvent AnalyticsEvent::noteArchived(AnalyticsArchiveVia via) {
  AnalyticsEvent event(Kind::noteArchived);
  event.archiveVia_ = via;
  return event;
}

AnalyticsEvent AnalyticsEvent::noteLinkOpened(AnalyticsLinkResult result) {
  AnalyticsEvent event(Kind::noteLinkOpened);
  event.linkResult_ = result;
  return event;
}

AnalyticsEvent AnalyticsEvent::noteExported(AnalyticsExportDestination destination) {
  AnalyticsEvent event(Kind::noteExported);
  event.exportDestination_ = destination;
  return event;
}

AnalyticsEvent AnalyticsEvent::searchUsed(AnalyticsSearchScope scope) {
  AnalyticsEvent event(Kind::searchUsed);
  event.searchScope_ = scope;
  return event;
}

AnalyticsEvent AnalyticsEvent::noteFontChanged(AnalyticsFont font) {
  AnalyticsEvent event(Kind::noteFontChanged);
  event.font_ = font;
  return event;
}

AnalyticsEvent AnalyticsEvent::paneToggled(AnalyticsPane pane) {
  AnalyticsEvent event(Kind::paneToggled);
  event.pane_ = pane;
  return event;
}

AnalyticsEvent AnalyticsEvent::blockTypeChanged(AnalyticsBlockKind kind, AnalyticsBlockSource source) {
  AnalyticsEvent event(Kind::blockTypeChanged);
  event.blockKind_ = kind;
  event.blockSource_ = source;
  return event;
}

AnalyticsEvent AnalyticsEvent::checkboxToggled(bool checked) {
  AnalyticsEvent event(Kind::checkboxToggled);
  event.checked_ = checked;
  return event;
}

AnalyticsEvent AnalyticsEvent::otherNotesDecision(AnalyticsOtherNotesChoice choice) {
  AnalyticsEvent event(Kind::otherNotesDecision);
  event.otherNotesChoice_ = choice;
  return event;
}

// Both the kind and the trigger are sent for a shown announcement; the tapped and dismissed events
// carry the identifier alone.
AnalyticsEvent AnalyticsEvent::announcementShown(AnalyticsAnnouncementKind kind, AnalyticsAnnouncementTrigger trigger,
                                                 AnalyticsAnnouncementID id) {
  AnalyticsEvent event(Kind::announcementShown);
  event.announcementKind_ = kind;
  event.announcementTrigger_ = trigger;
  event.announcementID_ = std::move(id);
  return event;
}

AnalyticsEvent AnalyticsEvent::announcementCTATapped(AnalyticsAnnouncementID id) {
  AnalyticsEvent event(Kind::announcementCTATapped);
  event.announcementID_ = std::move(id);
  return event;
}

AnalyticsEvent AnalyticsEvent::announcementDismissed(AnalyticsAnnouncementID id) {
  AnalyticsEvent event(Kind::announcementDismissed);
  event.announcementID_ = std::move(id);
  return event;
}

AnalyticsEvent AnalyticsEvent::error(AnalyticsError code) {
  AnalyticsEvent event(Kind::error);
  event.error_ = code;
  return event;
}

// error_ keeps its default here, so errorCode() says nothing about a recovery; parameters() sends
// the fixed recovery code instead.
AnalyticsEvent AnalyticsEvent::libraryRecovery(LibraryCorruption kind, AnalyticsRecoveryOutcome outcome) {
  AnalyticsEvent event(Kind::libraryRecovery);
  event.corruption_ = kind;
  event.recoveryOutcome_ = outcome;
  return event;
}

// The names follow the kinds one for one up to the two error events.
AnalyticsEvent::Name AnalyticsEvent::name() const {
  // Without this test libraryRecovery, number 25, would be cast to a Name that does not exist and
  // index past the 25 names. The other kinds keep their number: searchUsed is 7 in both enums and
  // gives "Search.used".
  if (kind_ == Kind::error || kind_ == Kind::libraryRecovery) return Name::errorSignal;
  return static_cast<Name>(kind_);
}

std::string_view rawValue(AnalyticsEvent::Name name) { return kNames[static_cast<std::size_t>(name)]; }

std::map<std::string, std::string> AnalyticsEvent::parameters(AnalyticsAccountState accountState) const {
  std::map<std::string, std::string> parameters{{"accountState", text(accountState)}};
  // There is no default branch, so a compiler that warns about unhandled enumerators points out a
  // new kind missing here.
  switch (kind_) {
    case Kind::noteArchived: parameters.emplace("via", text(archiveVia_)); break;
    case Kind::noteLinkOpened: parameters.emplace("result", text(linkResult_)); break;
    case Kind::noteExported: parameters.emplace("destination", text(exportDestination_)); break;
    case Kind::searchUsed: parameters.emplace("scope", text(searchScope_)); break;
    case Kind::noteFontChanged: parameters.emplace("font", text(font_)); break;
    case Kind::paneToggled: parameters.emplace("pane", text(pane_)); break;
    // A heading chosen from the slash menu while signed in gives accountState "signedIn", kind
    // "heading" and source "slashMenu".
    case Kind::blockTypeChanged:
      parameters.emplace("kind", text(blockKind_));
      parameters.emplace("source", text(blockSource_));
      break;
    case Kind::checkboxToggled: parameters.emplace("checked", checked_ ? "true" : "false"); break;
    case Kind::otherNotesDecision: parameters.emplace("choice", text(otherNotesChoice_)); break;
    case Kind::announcementShown:
      // The key "kind" is shared with blockTypeChanged but draws on another value set, so a reader
      // of the data needs the event name to interpret it.
      parameters.emplace("kind", text(announcementKind_));
      parameters.emplace("trigger", text(announcementTrigger_));
      parameters.emplace("id", announcementID_.value());
      break;
    case Kind::announcementCTATapped:
    case Kind::announcementDismissed: parameters.emplace("id", announcementID_.value()); break;
    case Kind::error: parameters.emplace(kAnalyticsErrorIDKey, text(error_)); break;
    // Recoveries share their name with ordinary errors; the fixed code under the error id key
    // tells them apart.
    case Kind::libraryRecovery:
      parameters.emplace(kAnalyticsErrorIDKey, kLibraryRecoveryErrorCode);
      parameters.emplace("classification", rawValue(corruption_));
      parameters.emplace("outcome", text(recoveryOutcome_));
      break;
    // These kinds send the account state and nothing else.
    case Kind::noteCreated:
    case Kind::noteOpened:
    case Kind::noteRestored:
    case Kind::noteLinkCopied:
    case Kind::archiveOpened:
    case Kind::settingsOpened:
    case Kind::signInStarted:
    case Kind::signInCompleted:
    case Kind::signInCancelled:
    case Kind::manualSyncRequested:
    case Kind::signedOut:
    case Kind::accountDeleted: break;
  }
  return parameters;
}

}  // namespace pallimer
