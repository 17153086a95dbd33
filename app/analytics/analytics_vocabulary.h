// The value sets of usage event parameters and the error codes, each case with the text it is
// sent as. Every set lists all its cases (`analyticsCases<E>()`), gives the text of a case
// (`rawValue`) and takes a text back (`fromRaw<E>`, none for a text that is no case).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace pallimer {

// In this and the following sets a case's number is the index of its text in AnalyticsRawValues,
// so a case must be added, moved or removed in both places alike.
enum class AnalyticsAccountState { signedIn, signedOut };
enum class AnalyticsArchiveVia { contextMenu, menuBar, swipe };
enum class AnalyticsLinkResult { opened, notFound, notRecognized };
enum class AnalyticsExportDestination { copy, save, other };
enum class AnalyticsSearchScope { notes, archive };
enum class AnalyticsFont { sansSerif, serif };
enum class AnalyticsPane { notes, editor };
// In the order of the document's block kinds.
enum class AnalyticsBlockKind { text, heading, bullet, checkbox };
enum class AnalyticsBlockSource { formatMenu, slashMenu, formatBar };
enum class AnalyticsOtherNotesChoice { add, keepSeparate, postponed };
enum class AnalyticsAnnouncementKind { releaseNotes, announcement };
enum class AnalyticsAnnouncementTrigger { automatic, manual };
// One incident may pass through several of these; the front reports each of them at most once per
// incident.
enum class AnalyticsRecoveryOutcome { detected, restoredLocal, restoredRemote, failed, cancelled };

// The texts are dotted codes rather than the case names, so nothing but the shared order ties a
// case to its code.
enum class AnalyticsError {
  syncUnavailable,
  syncError,
  accountSignInFailed,
  accountConfigurationUnavailable,
  accountServiceUnavailable,
  accountProfileUnavailable,
  accountSignOutFailed,
  accountDeleteFailed,
  accountDeleteRetryLater,
  accountDeletionOutcomeUnknown,
  storeStartupFailed,
  storeSaveFailed,
  storeArchiveFailed,
  storeRestoreFailed,
  storeQuitFlushFailed,
  archiveLoadFailed,
  exportFailed,
};

// The texts of a value set, indexed by its cases in declaration order.
template <typename E>
struct AnalyticsRawValues;

// Holds only for enums with a specialization below, since the primary template is never defined.
// It keeps these templates from competing with the separate rawValue() for AnalyticsEvent::Name.
template <typename E>
concept AnalyticsValueSet = requires { AnalyticsRawValues<E>::values; };

// The value must be a declared case, as the index is not checked at run time: notRecognized is 2
// and gives the third text. The view refers to a string literal and stays valid for the whole run.
template <AnalyticsValueSet E>
constexpr std::string_view rawValue(E value) {
  return AnalyticsRawValues<E>::values[static_cast<std::size_t>(value)];
}

// The set cannot be deduced from the text, so the caller names it. The match is exact, including
// case: fromRaw<AnalyticsFont>("serif") finds index 1 and gives serif, while "Serif" gives none.
// Were two cases to share a text, the earlier would win.
template <AnalyticsValueSet E>
constexpr std::optional<E> fromRaw(std::string_view raw) {
  const auto& values = AnalyticsRawValues<E>::values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == raw) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The list is counted from the texts, not from the enum, so a case without a text would be left
// out. For AnalyticsPane it holds notes and editor, in that order.
template <AnalyticsValueSet E>
constexpr auto analyticsCases() {
  std::array<E, AnalyticsRawValues<E>::values.size()> cases{};
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
  return cases;
}

// The size is written out with each set. Too many texts for it do not compile; too few leave empty
// views at the end, which rawValue() would return as they are.
template <std::size_t N>
using AnalyticsTexts = std::array<std::string_view, N>;

// Each specialization has to come before the first use of the templates above with its enum.
template <>
struct AnalyticsRawValues<AnalyticsAccountState> {
  static constexpr AnalyticsTexts<2> values{"signedIn", "signedOut"};
};
template <>
struct AnalyticsRawValues<AnalyticsArchiveVia> {
  static constexpr AnalyticsTexts<3> values{"contextMenu", "menuBar", "swipe"};
};
template <>
struct AnalyticsRawValues<AnalyticsLinkResult> {
  static constexpr AnalyticsTexts<3> values{"opened", "notFound", "notRecognized"};
};
template <>
struct AnalyticsRawValues<AnalyticsExportDestination> {
  static constexpr AnalyticsTexts<3> values{"copy", "save", "other"};
};
template <>
struct AnalyticsRawValues<AnalyticsSearchScope> {
  static constexpr AnalyticsTexts<2> values{"notes", "archive"};
};
template <>
struct AnalyticsRawValues<AnalyticsFont> {
  static constexpr AnalyticsTexts<2> values{"sansSerif", "serif"};
};
template <>
struct AnalyticsRawValues<AnalyticsPane> {
  static constexpr AnalyticsTexts<2> values{"notes", "editor"};
};
template <>
struct AnalyticsRawValues<AnalyticsBlockKind> {
  static constexpr AnalyticsTexts<4> values{"text", "heading", "bullet", "checkbox"};
};
template <>
struct AnalyticsRawValues<AnalyticsBlockSource> {
  static constexpr AnalyticsTexts<3> values{"formatMenu", "slashMenu", "formatBar"};
};
template <>
struct AnalyticsRawValues<AnalyticsOtherNotesChoice> {
  static constexpr AnalyticsTexts<3> values{"add", "keepSeparate", "postponed"};
};
// The text of releaseNotes is "release_notes", not the case name, so the two cannot be swapped
// when comparing sent data.
template <>
struct AnalyticsRawValues<AnalyticsAnnouncementKind> {
  static constexpr AnalyticsTexts<2> values{"release_notes", "announcement"};
};
template <>
struct AnalyticsRawValues<AnalyticsAnnouncementTrigger> {
  static constexpr AnalyticsTexts<2> values{"automatic", "manual"};
};
template <>
struct AnalyticsRawValues<AnalyticsRecoveryOutcome> {
  static constexpr AnalyticsTexts<5> values{"detected", "restoredLocal", "restoredRemote", "failed", "cancelled"};
};
// Seventeen codes for seventeen cases, in the same order: storeSaveFailed is number 11 and gives
// "store.save_failed". An event of kind error sends this text under the error id key.
template <>
struct AnalyticsRawValues<AnalyticsError> {
  static constexpr AnalyticsTexts<17> values{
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
  };
};

}  // namespace pallimer
