// The usage vocabulary: every event's name and exact parameters, the value sets, and the check of
// announcement identifiers.
#include <gtest/gtest.h>

#include "app/analytics/analytics_event.h"
#include "app/analytics/usage_analytics_names.h"

namespace pallimer {
namespace {

using Parameters = std::map<std::string, std::string>;

// Builds the identifier through the checking constructor, so "Bad" in the table below turns into
// "invalid" before the event sees it.
AnalyticsAnnouncementID announcement(std::string_view id) { return AnalyticsAnnouncementID(id); }

// Each row pairs an event with its name and its own parameters. The loop adds the account state
// and compares whole maps, so a missing parameter and an unexpected one both fail.
TEST(AnalyticsEvent, EveryEventHasItsNameAndExactlyItsParametersUnderBothAccountStates) {
  const std::string errorKey(kAnalyticsErrorIDKey);
  const std::string errorName(kAnalyticsErrorSignalName);
  struct Case {
    AnalyticsEvent event;
    std::string name;
    // The parameters without accountState, which the loop adds for each state.
    Parameters own;
  };
  const Case cases[] = {
      {AnalyticsEvent::noteCreated(), "Note.created", {}},
      {AnalyticsEvent::noteOpened(), "Note.opened", {}},
      {AnalyticsEvent::noteArchived(AnalyticsArchiveVia::swipe), "Note.archived", {{"via", "swipe"}}},
      {AnalyticsEvent::noteRestored(), "Note.restored", {}},
      {AnalyticsEvent::noteLinkCopied(), "Note.linkCopied", {}},
      {AnalyticsEvent::noteLinkOpened(AnalyticsLinkResult::notRecognized), "Note.linkOpened",
       {{"result", "notRecognized"}}},
      {AnalyticsEvent::noteExported(AnalyticsExportDestination::save), "Note.exported", {{"destination", "save"}}},
      {AnalyticsEvent::searchUsed(AnalyticsSearchScope::archive), "Search.used", {{"scope", "archive"}}},
      {AnalyticsEvent::archiveOpened(), "Archive.opened", {}},
      {AnalyticsEvent::settingsOpened(), "Settings.opened", {}},
      {AnalyticsEvent::noteFontChanged(AnalyticsFont::serif), "Settings.noteFontChanged", {{"font", "serif"}}},
      {AnalyticsEvent::paneToggled(AnalyticsPane::editor), "Layout.paneToggled", {{"pane", "editor"}}},
      {AnalyticsEvent::blockTypeChanged(AnalyticsBlockKind::checkbox, AnalyticsBlockSource::slashMenu),
       "Editor.blockTypeChanged", {{"kind", "checkbox"}, {"source", "slashMenu"}}},
      {AnalyticsEvent::checkboxToggled(true), "Editor.checkboxToggled", {{"checked", "true"}}},
      {AnalyticsEvent::checkboxToggled(false), "Editor.checkboxToggled", {{"checked", "false"}}},
      {AnalyticsEvent::signInStarted(), "Account.signInStarted", {}},
      {AnalyticsEvent::signInCompleted(), "Account.signInCompleted", {}},
      {AnalyticsEvent::signInCancelled(), "Account.signInCancelled", {}},
      {AnalyticsEvent::otherNotesDecision(AnalyticsOtherNotesChoice::keepSeparate), "Account.otherNotesDecision",
       {{"choice", "keepSeparate"}}},
      {AnalyticsEvent::manualSyncRequested(), "Sync.manualSyncRequested", {}},
      {AnalyticsEvent::signedOut(), "Account.signedOut", {}},
      {AnalyticsEvent::accountDeleted(), "Account.deleted", {}},
      {AnalyticsEvent::announcementShown(AnalyticsAnnouncementKind::releaseNotes, AnalyticsAnnouncementTrigger::automatic,
                                         announcement("release-2.1")),
       "Announcement.shown", {{"kind", "release_notes"}, {"trigger", "automatic"}, {"id", "release-2.1"}}},
      {AnalyticsEvent::announcementShown(AnalyticsAnnouncementKind::announcement, AnalyticsAnnouncementTrigger::manual,
                                         announcement("Bad")),
       "Announcement.shown", {{"kind", "announcement"}, {"trigger", "manual"}, {"id", "invalid"}}},
      {AnalyticsEvent::announcementCTATapped(announcement("a.b-c_1")), "Announcement.ctaTapped", {{"id", "a.b-c_1"}}},
      {AnalyticsEvent::announcementDismissed(announcement("x")), "Announcement.dismissed", {{"id", "x"}}},
      {AnalyticsEvent::error(AnalyticsError::storeSaveFailed), errorName, {{errorKey, "store.save_failed"}}},
      {AnalyticsEvent::libraryRecovery(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::restoredRemote),
       errorName,
       {{errorKey, "store.corruption"}, {"classification", "noteIdentity"}, {"outcome", "restoredRemote"}}},
  };
  // A set, because two rows may show the same kind with different values.
  std::set<AnalyticsEvent::Kind> kinds;
  for (const Case& c : cases) {
    kinds.insert(c.event.kind());
    EXPECT_EQ(rawValue(c.event.name()), c.name);
    for (const AnalyticsAccountState state : analyticsCases<AnalyticsAccountState>()) {
      // A fresh copy for each state; adding to c.own itself is impossible, as the rows are const,
      // and emplace would keep the first state's value anyway.
      Parameters expected = c.own;
      expected.emplace("accountState", std::string(rawValue(state)));
      EXPECT_EQ(c.event.parameters(state), expected) << c.name << " " << rawValue(state);
    }
  }
  // The table has 28 rows. The two checkboxToggled rows share a kind and so do the two
  // announcementShown rows, which leaves 26. A row for a new kind must come with a higher number
  // here.
  EXPECT_EQ(kinds.size(), std::size_t(26)) << "every kind of event is in the table";
}

// Equality looks at the values an event carries and not only at its kind. Other tests rely on this
// when they compare lists of recorded events.
TEST(AnalyticsEvent, EventsDifferByTheirValues) {
  EXPECT_NE(AnalyticsEvent::checkboxToggled(true), AnalyticsEvent::checkboxToggled(false));
  EXPECT_NE(AnalyticsEvent::announcementDismissed(announcement("a")), AnalyticsEvent::announcementDismissed(announcement("b")));
  EXPECT_EQ(AnalyticsEvent::error(AnalyticsError::exportFailed), AnalyticsEvent::error(AnalyticsError::exportFailed));
}

// An identifier that fails the check is replaced as a whole by "invalid"; it is not shortened,
// lower-cased or stripped of the offending characters.
TEST(AnalyticsAnnouncementID, KeepsOnlyShortLowerCaseASCIIIdentifiers) {
  struct Case {
    std::string published;
    std::string value;
  };
  // 64 characters is the greatest length kept: this string passes unchanged, and the same string
  // with one more "a", 65 in all, becomes "invalid".
  const std::string longest(64, 'a');
  // Lower-case letters, digits, dot, hyphen and underscore pass. A capital, a space, a slash and
  // the two UTF-8 bytes of an accented letter each spoil the whole identifier.
  const Case cases[] = {
      {longest, longest},
      {longest + "a", "invalid"},
      {"releaseNotes", "invalid"},
      {"release notes", "invalid"},
      {"caf\xc3\xa9", "invalid"},
      {"", "invalid"},
      {"a.b-c_1", "a.b-c_1"},
      {"2026.12", "2026.12"},
      {"a/b", "invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnalyticsAnnouncementID(c.published).value(), c.value) << c.published;
}

// Checks an enum against its texts in both directions. The texts must stand in the order in which
// analyticsCases lists the values, because they are matched by position.
template <typename E>
void expectRoundTrips(std::initializer_list<std::string_view> raw) {
  const auto cases = analyticsCases<E>();
  // Guards the indexing below, and makes a value added without its text fail. A failed ASSERT
  // returns from this helper only, so the remaining lists of the calling test are still checked.
  ASSERT_EQ(cases.size(), raw.size());
  std::size_t i = 0;
  for (const std::string_view text : raw) {
    EXPECT_EQ(rawValue(cases[i]), text);
    EXPECT_EQ(fromRaw<E>(text), cases[i]) << text;
    ++i;
  }
  // Unknown text gives no value at all, so a caller can tell it from every real case.
  EXPECT_EQ(fromRaw<E>("none of them"), std::nullopt);
  EXPECT_EQ(fromRaw<E>(""), std::nullopt);
}

// These texts are what goes out in signals, so renaming an enum value must leave them alone. A new
// value needs its text here, at the position analyticsCases gives it.
TEST(AnalyticsVocabulary, EveryRawValueRoundTrips) {
  expectRoundTrips<AnalyticsAccountState>({"signedIn", "signedOut"});
  expectRoundTrips<AnalyticsArchiveVia>({"contextMenu", "menuBar", "swipe"});
  expectRoundTrips<AnalyticsLinkResult>({"opened", "notFound", "notRecognized"});
  expectRoundTrips<AnalyticsExportDestination>({"copy", "save", "other"});
  expectRoundTrips<AnalyticsSearchScope>({"notes", "archive"});
  expectRoundTrips<AnalyticsFont>({"sansSerif", "serif"});
  expectRoundTrips<AnalyticsPane>({"notes", "editor"});
  expectRoundTrips<AnalyticsBlockKind>({"text", "heading", "bullet", "checkbox"});
  expectRoundTrips<AnalyticsBlockSource>({"formatMenu", "slashMenu", "formatBar"});
  expectRoundTrips<AnalyticsOtherNotesChoice>({"add", "keepSeparate", "postponed"});
  expectRoundTrips<AnalyticsAnnouncementKind>({"release_notes", "announcement"});
  expectRoundTrips<AnalyticsAnnouncementTrigger>({"automatic", "manual"});
  expectRoundTrips<AnalyticsRecoveryOutcome>({"detected", "restoredLocal", "restoredRemote", "failed", "cancelled"});
  // "store.corruption" is not among these: it is the identifier of a library recovery event, which
  // has its own factory and does not take an AnalyticsError.
  expectRoundTrips<AnalyticsError>({
      "sync.unavailable",
      "sync.error",
      "account.sign_in_failed",
      "account.configuration_unavailable",
      "account.service_unavailable",
      "account.profile_unavailable",
      "account.sign_out_failed",
      "account.delete_failed",
      "account.delete_retry_later",
      "account.deletion_outcome_unknown",
      "store.startup_failed",
      "store.save_failed",
      "store.archive_failed",
      "store.restore_failed",
      "store.quit_flush_failed",
      "archive.load_failed",
      "export.failed",
  });
  // The text of this value is "release_notes", with an underscore, so the spelling used in the
  // code must not be accepted as input.
  EXPECT_EQ(fromRaw<AnalyticsAnnouncementKind>("releaseNotes"), std::nullopt) << "the case name is not its text";
}

}  // namespace
}  // namespace pallimer
