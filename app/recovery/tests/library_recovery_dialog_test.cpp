// The recovery flow's wording: the main dialog for every diagnosis and offer, the confirmations
// with a pinned locale and zone, and the sentence for each kind of failure. Expected texts spell
// their typographic characters as escapes so that a plain apostrophe or three dots fail.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/library_backup/library_validation_failure.h"
#include "app/account_session/account_session_failure.h"
#include "app/recovery/account_sync_provisioning_failure.h"
#include "app/recovery/library_recovery_date_text.h"
#include "app/recovery/library_recovery_dialog.h"
#include "platform/http/http_error.h"
#include "library_recovery_titles.h"

namespace pallimer {
namespace {

using Action = LibraryRecoveryAction;
using Diagnosis = LibraryFailureDiagnosis;
using Operational = LibraryOperationalFailure;
using Restore = LibraryRestoreFailure::Kind;

// Every corruption body is this prefix followed by exactly one of the three sentences below. The
// trailing space separates the two, so it must stay.
const QString kCorruptPrefix = QStringLiteral(u"Pallimer found a problem with this computer\u2019s notes library. ");
const QString kLocalSentence = QStringLiteral(u"A validated local recovery copy is available.");
const QString kRemoteSentence =
    QStringLiteral(u"A local recovery copy is unavailable. You can try the saved library from sync.");
const QString kNoSourceSentence =
    QStringLiteral(u"No usable recovery source is currently available. Your existing library is still in place.");
using testing::kNotOpened;

// One call of LibraryRecoveryDialog::main and its complete result. The flags are the offers passed
// in, not the buttons expected: with local and remote both true, only the local button appears.
struct MainCase {
  const char* name;
  Diagnosis diagnosis;
  bool local;
  bool remote;
  bool signIn;
  QString title;
  QString body;
  std::vector<Action> actions;
};

// The tables are static locals, so they are built on the first call, when the string constants
// they are joined from already exist. Keep the unknown diagnosis as the last row, since the notice
// test reads it through back().
const std::vector<MainCase>& mainCases() {
  static const QString needsRecovery = QStringLiteral(u"Your notes need recovery");
  static const Diagnosis corrupt = Diagnosis::corruption(LibraryCorruption::schema);
  // The corruption rows show the order of choice: a local backup hides the synced copy, and the
  // synced copy is named only without one. Sign-in adds the settings button just before Quit and
  // leaves the body alone. The kind of corruption, be it schema, storage or document, does not
  // change the wording.
  static const std::vector<MainCase> cases{
      {"local backup", corrupt, true, false, false, needsRecovery, kCorruptPrefix + kLocalSentence,
       {Action::retry, Action::local, Action::quit}},
      {"local backup wins over sync", corrupt, true, true, false, needsRecovery, kCorruptPrefix + kLocalSentence,
       {Action::retry, Action::local, Action::quit}},
      {"local backup, sign-in", corrupt, true, false, true, needsRecovery, kCorruptPrefix + kLocalSentence,
       {Action::retry, Action::local, Action::settings, Action::quit}},
      {"both, sign-in", Diagnosis::corruption(LibraryCorruption::storage), true, true, true, needsRecovery,
       kCorruptPrefix + kLocalSentence, {Action::retry, Action::local, Action::settings, Action::quit}},
      {"synced copy", corrupt, false, true, false, needsRecovery, kCorruptPrefix + kRemoteSentence,
       {Action::retry, Action::remote, Action::quit}},
      {"synced copy, sign-in", Diagnosis::corruption(LibraryCorruption::document), false, true, true, needsRecovery,
       kCorruptPrefix + kRemoteSentence, {Action::retry, Action::remote, Action::settings, Action::quit}},
      {"no source", corrupt, false, false, false, needsRecovery, kCorruptPrefix + kNoSourceSentence,
       {Action::retry, Action::quit}},
      {"no source, sign-in", corrupt, false, false, true, needsRecovery, kCorruptPrefix + kNoSourceSentence,
       {Action::retry, Action::settings, Action::quit}},
      {"update required", Diagnosis::updateRequired(9), false, false, false,
       QStringLiteral(u"Update Pallimer to open your notes"),
       QStringLiteral(u"This library was saved by a newer version of Pallimer. Update the app, then try again. "
                      u"Your saved library has not been replaced."),
       {Action::retry, Action::update, Action::quit}},
      {"permission", Diagnosis::operational(Operational::permission), false, false, false, kNotOpened,
       QStringLiteral(u"Pallimer cannot access the notes library. Check its file permissions, then try again."),
       {Action::retry, Action::quit}},
      {"disk full", Diagnosis::operational(Operational::diskFull), false, false, false, kNotOpened,
       QStringLiteral(u"There is not enough free disk space. Free some space, then try again."),
       {Action::retry, Action::quit}},
      {"busy", Diagnosis::operational(Operational::busy), false, false, false, kNotOpened,
       QStringLiteral(u"The notes library is busy. Wait for the other operation to finish, then try again."),
       {Action::retry, Action::quit}},
      {"io", Diagnosis::operational(Operational::io), false, false, false, kNotOpened,
       QStringLiteral(u"Pallimer could not read or write the notes library. Check that its disk is available, then "
                      u"try again."),
       {Action::retry, Action::quit}},
      {"cancelled", Diagnosis::operational(Operational::cancelled), false, false, false, kNotOpened,
       QStringLiteral(u"Opening the notes library was interrupted. Try again when you are ready."),
       {Action::retry, Action::quit}},
      {"unknown", Diagnosis::unknown(), false, false, false, kNotOpened,
       QStringLiteral(u"Pallimer could not open this library. Try again. The saved library has not been replaced."),
       {Action::retry, Action::quit}},
  };
  return cases;
}

TEST(LibraryRecoveryDialogMain, EachDiagnosisAndOfferGivesItsTitleBodyAndButtons) {
  for (const MainCase& row : mainCases()) {
    SCOPED_TRACE(row.name);
    // The notice is nullopt, so the body must end with its own last sentence and have no added
    // paragraph.
    const LibraryRecoveryDialog dialog =
        LibraryRecoveryDialog::main(row.diagnosis, row.local, row.remote, std::nullopt, row.signIn);
    EXPECT_EQ(dialog.title, row.title);
    EXPECT_EQ(dialog.explanation, row.body);
    EXPECT_EQ(dialog.actions, row.actions);
  }
}

TEST(LibraryRecoveryDialogMain, OffersAreIgnoredUnlessTheLibraryIsCorrupt) {
  for (const MainCase& row : mainCases()) {
    // Corruption is the one diagnosis for which the offers matter, and the previous test covers
    // it.
    if (row.diagnosis.kind() == Diagnosis::Kind::corruption) continue;
    SCOPED_TRACE(row.name);
    // Counts through all eight combinations of the three offers: bit 0 is local, bit 1 is remote
    // and bit 2 is sign-in. For example, 5 is binary 101, a local backup with sign-in and no
    // synced copy.
    for (int flags = 0; flags < 8; ++flags) {
      const LibraryRecoveryDialog dialog =
          LibraryRecoveryDialog::main(row.diagnosis, flags & 1, flags & 2, std::nullopt, flags & 4);
      // Compares the whole dialog with the row that was written for no offers at all, so an offer
      // that leaked into the title, the body or the buttons would show.
      EXPECT_EQ(dialog, (LibraryRecoveryDialog{row.title, row.body, row.actions}));
    }
  }
}

TEST(LibraryRecoveryDialogMain, ANoticeBecomesTheLastParagraphOfEveryBody) {
  const QString notice = QStringLiteral(u"Another recovery operation is still finishing.");
  for (const MainCase& row : mainCases()) {
    SCOPED_TRACE(row.name);
    // The row's own offers are passed again, this time with a notice. Only the explanation may
    // change; the buttons are checked to be the same as without it.
    const LibraryRecoveryDialog dialog =
        LibraryRecoveryDialog::main(row.diagnosis, row.local, row.remote, notice, row.signIn);
    EXPECT_EQ(dialog.explanation, row.body + QStringLiteral("\n\n") + notice);
    EXPECT_EQ(dialog.actions, row.actions);
  }
  // An empty notice is still a notice: only nullopt leaves the paragraph out. The body then ends
  // in the bare blank line, so a caller without a message must pass nullopt and not an empty
  // string.
  EXPECT_EQ(LibraryRecoveryDialog::main(Diagnosis::unknown(), false, false, QString(), false).explanation,
            mainCases().back().body + QStringLiteral("\n\n"));
}

TEST(LibraryRecoveryActionTitles, EachActionHasItsButtonTitle) {
  // The loop checks only what is listed, so a new action needs its own row here. The ellipsis is
  // the single character U+2026, and a title typed with three dots would fail.
  const std::vector<std::pair<Action, QString>> titles{
      {Action::retry, QStringLiteral(u"Try Again")},
      {Action::local, QStringLiteral(u"Restore Backup\u2026")},
      {Action::remote, QStringLiteral(u"Recover from Sync\u2026")},
      {Action::restore, QStringLiteral(u"Restore")},
      {Action::cancel, QStringLiteral(u"Cancel")},
      {Action::quit, QStringLiteral(u"Quit")},
      {Action::update, QStringLiteral(u"Check for Updates\u2026")},
      {Action::settings, QStringLiteral(u"Open Account Settings\u2026")},
      {Action::continueEditing, QStringLiteral(u"Continue")},
  };
  for (const auto& [action, title] : titles) EXPECT_EQ(buttonTitle(action), title);
}

TEST(LibraryRecoveryFixedDialogs, SuccessAndUpdateRequiredCopies) {
  // The success dialog has Continue as its only button, so it offers no way to undo the restore or
  // to try it again.
  EXPECT_EQ(LibraryRecoveryDialog::success(),
            (LibraryRecoveryDialog{QStringLiteral(u"Your saved notes are restored"),
                                   QStringLiteral(u"You can work with your notes offline. Sync can resume "
                                                  u"independently; a sync failure will not undo this recovery."),
                                   {Action::continueEditing}}));
  // The flag changes one phrase in the body: false gives "The local recovery copy needs a newer
  // version", true gives "The synced copy needs a newer version". Title and buttons are the same
  // for both.
  for (const auto& [remote, copy] : {std::pair{false, "local recovery"}, std::pair{true, "synced"}}) {
    EXPECT_EQ(LibraryRecoveryDialog::updateRequired(remote),
              (LibraryRecoveryDialog{QStringLiteral(u"Update Pallimer to restore this copy"),
                                     QStringLiteral(u"The ") + QString::fromLatin1(copy) +
                                         QStringLiteral(u" copy needs a newer version of Pallimer. Update the app "
                                                        u"before restoring it. Your current library has not been "
                                                        u"replaced."),
                                     {Action::retry, Action::update, Action::quit}}));
  }
}

// Pins the locale and zone the confirmations format their date in, and restores them.
class PinnedLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the variable is overwritten, so that TearDown can put it back.
    previousZone_ = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    // Makes the C library read TZ again. Changing the environment alone may leave the zone it
    // worked out earlier in use.
    tzset();
    // Sets the locale that a default-constructed QLocale takes from now on, which is how it
    // reaches date formatting that is given no locale of its own.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  }
  void TearDown() override {
    // The default returns to the system's locale. Unlike the zone, no earlier value was saved, so
    // a default set by other code before this fixture would not come back.
    QLocale::setDefault(QLocale::system());
    // qgetenv gives a null array for a variable that was not set and an empty one for a variable
    // set to nothing. Testing for null keeps these apart, so an unset TZ is removed again and not
    // left behind as an empty value.
    if (previousZone_.isNull()) {
      qunsetenv("TZ");
    } else {
      qputenv("TZ", previousZone_);
    }
    // Needed once more after the variable is restored, or later tests in the same process could go
    // on using New York time.
    tzset();
  }

 private:
  // The value of TZ before SetUp, null if there was none.
  QByteArray previousZone_;
};

// 2025-01-05 20:04 UTC, which is 3:04 PM in New York.
const QDateTime kSavedAt = QDateTime(QDate(2025, 1, 5), QTime(20, 4), QTimeZone::utc());

TEST_F(PinnedLocale, DatesAreTheLocalesMediumDateAndShortTimeInItsZone) {
  // No locale or zone is passed, so this call shows that the pinned defaults are used: 20:04 UTC
  // less five hours is 15:04, written as 3:04 PM.
  const QString date = libraryRecoveryDateText(kSavedAt);
  // The text is checked in three pieces because the characters between them, such as the space
  // before PM, come from the locale data and can differ between Qt builds.
  EXPECT_TRUE(date.startsWith(QStringLiteral("Jan 5, 2025"))) << date.toStdString();
  EXPECT_TRUE(date.contains(QStringLiteral("3:04"))) << date.toStdString();
  EXPECT_TRUE(date.endsWith(QStringLiteral("PM"))) << date.toStdString();
  // With both arguments given, the pinned defaults must have no effect. Berlin is one hour ahead
  // of UTC in January, so 20:04 becomes 21:04, and the German format has a 24-hour clock.
  EXPECT_EQ(libraryRecoveryDateText(kSavedAt, QLocale(QStringLiteral("de_DE")), QTimeZone("Europe/Berlin")),
            QStringLiteral("05.01.2025, 21:04"));
  // The same locale with another zone moves only the hour, which shows that the zone is taken from
  // the argument and not from the locale.
  EXPECT_EQ(libraryRecoveryDateText(kSavedAt, QLocale(QStringLiteral("de_DE")), QTimeZone::utc()),
            QStringLiteral("05.01.2025, 20:04"));
}

TEST_F(PinnedLocale, ConfirmationsDifferOnlyInTheirFirstSentence) {
  // Comes from the function under test above, so this test is about the sentences around the date
  // and does not depend on how the date is formatted.
  const QString date = libraryRecoveryDateText(kSavedAt);
  // The closing paragraph that both confirmations must share word for word. It begins with the
  // blank line that sets it apart from the text about the copy.
  const QString warning = QStringLiteral(
      u"\n\nRestoring replaces this computer\u2019s library. Recent edits may be lost. The damaged library will be "
      u"kept.");
  // The local form has a single sentence before the shared warning. Cancel comes before Restore in
  // both forms, and the order of the buttons is part of the comparison.
  EXPECT_EQ(LibraryRecoveryDialog::confirmation(kSavedAt, false),
            (LibraryRecoveryDialog{QStringLiteral(u"Restore the local backup?"),
                                   QStringLiteral(u"Local recovery copy saved on ") + date + QStringLiteral(".") + warning,
                                   {Action::cancel, Action::restore}}));
  // The synced form has its own title and adds, after the date, that the copy may be older than
  // the latest edits.
  EXPECT_EQ(LibraryRecoveryDialog::confirmation(kSavedAt, true),
            (LibraryRecoveryDialog{QStringLiteral(u"Restore synced notes?"),
                                   QStringLiteral(u"Downloaded from sync on ") + date +
                                       QStringLiteral(u". The synced copy may be older than your latest saved "
                                                      u"edits.") +
                                       warning,
                                   {Action::cancel, Action::restore}}));
}

// Wraps an error as the flow would receive it. The type is deduced from the argument, so the
// pointer holds the exact class and can be told apart by it. An object passed as one of its base
// classes would lose the derived part.
template <typename E>
std::exception_ptr error(E e) {
  return std::make_exception_ptr(std::move(e));
}

TEST(LibraryRecoveryFailureMessage, EachErrorGetsTheSentenceOfTheFirstRowItMatches) {
  // Nearly the same as the sentence for authenticationRequired, which says "the account for this
  // library" instead. The two are separate texts, so one cannot stand in for the other in a row.
  const QString signInThisLibrary = QStringLiteral(
      u"Sign in to this library\u2019s account in Settings, then choose Recover Notes from the Pallimer menu.");
  // Names the connection because the transfer itself failed. It stays the same without sync
  // services, unlike the general sentence further down.
  const QString unreachable =
      QStringLiteral(u"The synced library could not be reached. Check your connection, then try again.");
  const QString unavailable =
      QStringLiteral(u"A usable saved recovery copy is unavailable. Your current library has not been replaced.");
  // Shared by stale consent and a stale synced copy: in both, what the user agreed to no longer
  // matches what would be restored, so a new preparation is needed.
  const QString changed =
      QStringLiteral(u"The library, account or recovery source changed. Try again to prepare a current recovery copy.");
  // Wins over the wrapped cause. The row that exercises it wraps a busy error, which alone would
  // give "Another recovery operation is still finishing."
  const QString installed = QStringLiteral(
      u"The recovery copy was installed, but opening it did not finish. Try Again will reopen it. The damaged "
      u"original is preserved.");
  // The fallback for errors that have no sentence of their own, among them a provisioning 500, an
  // unrelated runtime_error and a null pointer. A null exception_ptr must not be rethrown, so it
  // has to be handled before the error is examined.
  const QString couldNotFinish =
      QStringLiteral(u"Recovery could not finish. Check your connection, disk space and file access, then try again.");
  const QString failedValidation =
      QStringLiteral(u"The recovery copy did not pass validation. It has not replaced your library.");
  using Provisioning = HttpAccountSyncProvisioningFailure;
  // Rows marked "by diagnosis" have no sentence for the error itself and get one from the
  // diagnosis it leads to. Status codes show the split: 401 and 403 ask for a sign-in, 429 asks
  // the user to wait, and 500 falls through to the general sentence.
  const struct {
    const char* name;
    std::exception_ptr error;
    QString message;
  } rows[] = {
      {"signed out", error(AccountSessionFailure(AccountSessionFailure::Kind::signedOut)), signInThisLibrary},
      {"transfer timed out", error(platform::HttpError(platform::HttpError::Kind::timedOut)), unreachable},
      {"connection failed", error(platform::HttpError(platform::HttpError::Kind::connectionFailed)), unreachable},
      {"no local copy", error(LibraryRestoreFailure(Restore::noLocalCopy)), unavailable},
      {"remote unavailable", error(LibraryRestoreFailure(Restore::remoteUnavailable)), unavailable},
      {"stale consent", error(LibraryRestoreFailure(Restore::staleConsent)), changed},
      {"stale remote", error(LibraryRestoreFailure(Restore::staleRemote)), changed},
      {"busy", error(LibraryRestoreFailure(Restore::busy)),
       QStringLiteral(u"Another recovery operation is still finishing.")},
      {"evidence incomplete", error(LibraryRestoreFailure(Restore::evidenceIncomplete)),
       QStringLiteral(u"Pallimer could not preserve the damaged library. It has not been replaced. Check disk space "
                      u"and file access, then try again.")},
      {"local copy available", error(LibraryRestoreFailure(Restore::localCopyAvailable)),
       QStringLiteral(u"A local recovery copy is available. Try again to restore that copy.")},
      {"authentication required", error(LibraryRestoreFailure(Restore::authenticationRequired)),
       QStringLiteral(u"Sign in to the account for this library in Settings, then choose Recover Notes from the "
                      u"Pallimer menu.")},
      {"activation incomplete, whatever its cause",
       error(LibraryActivationIncomplete(error(LibraryRestoreFailure(Restore::busy)))), installed},
      {"provisioning 401", error(Provisioning::http(401)), signInThisLibrary},
      {"provisioning 403", error(Provisioning::http(403)), signInThisLibrary},
      {"provisioning 429", error(Provisioning::http(429)),
       QStringLiteral(u"Sync is temporarily busy. Wait a moment, then try again.")},
      {"provisioning 500, by diagnosis", error(Provisioning::http(500)), couldNotFinish},
      {"provisioning invalid response, by diagnosis", error(Provisioning(Provisioning::Kind::invalidResponse)),
       couldNotFinish},
      {"another session failure, by diagnosis",
       error(AccountSessionFailure(AccountSessionFailure::Kind::invalidSession)), couldNotFinish},
      {"invalid journal, by diagnosis", error(LibraryRestoreFailure(Restore::invalidJournal)), couldNotFinish},
      {"not corruption, by diagnosis", error(LibraryRestoreFailure(Restore::notCorruption)), couldNotFinish},
      {"an unrelated error, by diagnosis", error(std::runtime_error("disk on fire")), couldNotFinish},
      {"too new, by diagnosis", error(LibraryValidationFailure(Diagnosis::updateRequired(9))),
       QStringLiteral(u"This library requires a newer version of Pallimer. Update the app, then try again.")},
      {"corrupt, by diagnosis", error(LibraryValidationFailure(Diagnosis::corruption(LibraryCorruption::storage))),
       failedValidation},
      {"permission, by diagnosis", error(LibraryValidationFailure(Diagnosis::operational(Operational::permission))),
       QStringLiteral(u"The recovery files could not be accessed. Check file permissions, then try again.")},
      {"disk full, by diagnosis", error(LibraryValidationFailure(Diagnosis::operational(Operational::diskFull))),
       QStringLiteral(u"There is not enough disk space to finish recovery. Free some space, then try again.")},
      {"io, by diagnosis", error(LibraryValidationFailure(Diagnosis::operational(Operational::io))), couldNotFinish},
      {"no error at all", nullptr, couldNotFinish},
  };
  // Without sync services no connection can be at fault: the last sentence leaves it out.
  const QString couldNotFinishLocally =
      QStringLiteral(u"Recovery could not finish. Check your disk space and file access, then try again.");
  // Each error is tried with sync services and without them, so a row covers two calls while
  // spelling out only the first result.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LibraryRecoveryDialog::failureMessage(row.error, true), row.message);
    // Without sync services only the general sentence changes, from "your connection, disk space
    // and file access" to "your disk space and file access". Every other message must stay as it
    // is, including the one for a synced library that could not be reached.
    EXPECT_EQ(LibraryRecoveryDialog::failureMessage(row.error, false),
              row.message == couldNotFinish ? couldNotFinishLocally : row.message);
  }
}

}  // namespace
}  // namespace pallimer
