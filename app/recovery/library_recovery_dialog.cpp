/*
 * Turns the state of a failed library, or an exception from the recovery flow, into finished
 * dialog values and sentences. The public functions at the end pick a case and lean on the helpers
 * above them, which hold the wording for each failure kind. For an exception, the error's type is
 * tried first and the general diagnosis second; an empty string between the two steps means that
 * no specific wording applies. No mutable state is shared, so calls may come in any order.
 */
#include "app/recovery/library_recovery_dialog.h"

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/account_session/account_session_failure.h"
#include "app/recovery/account_sync_provisioning_failure.h"
#include "app/recovery/library_recovery_date_text.h"
#include "app/recovery/library_recovery_texts.h"
#include "platform/http/http_error.h"

namespace pallimer {
namespace {

using Action = LibraryRecoveryAction;

// The switch has no default and covers the kinds by name; the empty return after it is reached
// only by a value outside those cases. An empty result would leave the dialog with a title and
// buttons but no explanation.
QString operationalBody(LibraryOperationalFailure failure) {
  switch (failure) {
    case LibraryOperationalFailure::permission:
      return QStringLiteral(u"Pallimer cannot access the notes library. Check its file permissions, then try again.");
    case LibraryOperationalFailure::diskFull:
      return QStringLiteral(u"There is not enough free disk space. Free some space, then try again.");
    case LibraryOperationalFailure::busy:
      return QStringLiteral(u"The notes library is busy. Wait for the other operation to finish, then try again.");
    case LibraryOperationalFailure::io:
      return QStringLiteral(
          u"Pallimer could not read or write the notes library. Check that its disk is available, then try again.");
    case LibraryOperationalFailure::cancelled:
      return QStringLiteral(u"Opening the notes library was interrupted. Try again when you are ready.");
  }
  return {};
}

// Tests local before remote, the same order in which the corruption case below adds its button, so
// the sentence and the offered action agree. With both true, only the local copy is mentioned.
QString corruptionSource(bool local, bool remote) {
  if (local) return QStringLiteral(u"A validated local recovery copy is available.");
  if (remote) return QStringLiteral(u"A local recovery copy is unavailable. You can try the saved library from sync.");
  return QStringLiteral(u"No usable recovery source is currently available. Your existing library is still in place.");
}

// The three flags matter only for corruption. For the other kinds they are ignored, so a prepared
// copy is not offered when the library merely needs an update or could not be accessed.
LibraryRecoveryDialog mainWithoutNotice(const LibraryFailureDiagnosis& diagnosis, bool local, bool remote,
                                        bool signIn) {
  const QString notOpened = QStringLiteral(u"Your notes couldn’t be opened");
  switch (diagnosis.kind()) {
    case LibraryFailureDiagnosis::Kind::updateRequired:
      return {QStringLiteral(u"Update Pallimer to open your notes"),
              QStringLiteral(u"This library was saved by a newer version of Pallimer. Update the app, then try "
                             u"again. Your saved library has not been replaced."),
              {Action::retry, Action::update, Action::quit}};
    case LibraryFailureDiagnosis::Kind::corruption: {
      // Order is meaningful: retry goes in first and is therefore the default button, and quit
      // goes in last. For example, local false, remote true and signIn true give retry, remote,
      // settings, quit; with local also true, the local action takes the place of remote.
      std::vector<Action> actions{Action::retry};
      if (local) {
        actions.push_back(Action::local);
      } else if (remote) {
        actions.push_back(Action::remote);
      }
      if (signIn) actions.push_back(Action::settings);
      actions.push_back(Action::quit);
      return {QStringLiteral(u"Your notes need recovery"),
              QStringLiteral(u"Pallimer found a problem with this computer’s notes library. ") +
                  corruptionSource(local, remote),
              std::move(actions)};
    }
    case LibraryFailureDiagnosis::Kind::operational:
      return {notOpened, operationalBody(diagnosis.operational()), {Action::retry, Action::quit}};
    case LibraryFailureDiagnosis::Kind::unknown:
      // Leaves the switch for the general text below, which promises no cause and offers only
      // retry and quit.
      break;
  }
  return {notOpened,
          QStringLiteral(u"Pallimer could not open this library. Try again. The saved library has not been replaced."),
          {Action::retry, Action::quit}};
}

// Starts with an empty line because callers append it directly to a finished sentence, which makes
// the warning a paragraph of its own. The string is a function-local static, so the returned
// reference stays valid after the call.
const QString& restoreWarning() {
  static const QString text = QStringLiteral(
      u"\n\nRestoring replaces this computer’s library. Recent edits may be lost. The damaged library will be kept.");
  return text;
}

QString signInToLibraryAccount() {
  return QStringLiteral(
      u"Sign in to this library’s account in Settings, then choose Recover Notes from the Pallimer menu.");
}

// An empty result is a signal, not a message: the caller then falls back to classifying the
// exception.
QString restoreFailureMessage(LibraryRestoreFailure::Kind kind) {
  using Kind = LibraryRestoreFailure::Kind;
  switch (kind) {
    case Kind::noLocalCopy:
    case Kind::remoteUnavailable:
      return QStringLiteral(u"A usable saved recovery copy is unavailable. Your current library has not been replaced.");
    case Kind::staleConsent:
    case Kind::staleRemote:
      return QStringLiteral(
          u"The library, account or recovery source changed. Try again to prepare a current recovery copy.");
    case Kind::busy:
      return QStringLiteral(u"Another recovery operation is still finishing.");
    case Kind::evidenceIncomplete:
      return QStringLiteral(u"Pallimer could not preserve the damaged library. It has not been replaced. Check disk "
                            u"space and file access, then try again.");
    case Kind::localCopyAvailable:
      return QStringLiteral(u"A local recovery copy is available. Try again to restore that copy.");
    case Kind::authenticationRequired:
      return QStringLiteral(
          u"Sign in to the account for this library in Settings, then choose Recover Notes from the Pallimer menu.");
    case Kind::notCorruption:
    // These two kinds have no wording of their own and take the empty return, so the user gets the
    // text of the general diagnosis.
    case Kind::invalidJournal:
      break;
  }
  return {};
}

// Wording for errors that no specific type has claimed. Here corruption refers to the recovery
// copy that was being checked, unlike in the main dialog, where it refers to the library itself.
QString diagnosisMessage(const LibraryFailureDiagnosis& diagnosis, bool synced) {
  switch (diagnosis.kind()) {
    case LibraryFailureDiagnosis::Kind::updateRequired:
      return QStringLiteral(u"This library requires a newer version of Pallimer. Update the app, then try again.");
    case LibraryFailureDiagnosis::Kind::corruption:
      return QStringLiteral(u"The recovery copy did not pass validation. It has not replaced your library.");
    case LibraryFailureDiagnosis::Kind::operational:
      if (diagnosis.operational() == LibraryOperationalFailure::permission) {
        return QStringLiteral(u"The recovery files could not be accessed. Check file permissions, then try again.");
      }
      if (diagnosis.operational() == LibraryOperationalFailure::diskFull) {
        return QStringLiteral(
            u"There is not enough disk space to finish recovery. Free some space, then try again.");
      }
      // Busy, io and cancelled share the general sentence below; only permission and a full disk
      // have advice specific enough to stand alone.
      break;
    case LibraryFailureDiagnosis::Kind::unknown:
      break;
  }
  // Without sync no connection takes part in recovery.
  if (!synced) {
    return QStringLiteral(u"Recovery could not finish. Check your disk space and file access, then try again.");
  }
  return QStringLiteral(
      u"Recovery could not finish. Check your connection, disk space and file access, then try again.");
}

// The message of the rows that name an error type; empty when none does.
QString typedFailureMessage(const std::exception_ptr& error) {
  // std::rethrow_exception requires a non-null pointer, so a null error is answered before the try
  // block and left to the general diagnosis.
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const AccountSessionFailure& failure) {
    // Any other session failure kind leaves this handler without returning and reaches the empty
    // return at the end of the function.
    if (failure.kind() == AccountSessionFailure::Kind::signedOut) return signInToLibraryAccount();
  } catch (const platform::HttpError&) {
    return QStringLiteral(u"The synced library could not be reached. Check your connection, then try again.");
  } catch (const LibraryRestoreFailure& failure) {
    return restoreFailureMessage(failure.kind());
  } catch (const LibraryActivationIncomplete&) {
    return library_recovery_text::installedNotReopened();
  } catch (const HttpAccountSyncProvisioningFailure& failure) {
    // The status is consulted only for the http kind; other provisioning failures go straight to
    // the general diagnosis.
    if (failure.kind() != HttpAccountSyncProvisioningFailure::Kind::http) return {};
    // 401 and 403 mean the account was not accepted, so signing in is the remedy, whereas 429 asks
    // only for patience. Another status, such as 500, matches neither test and yields an empty
    // string.
    if (failure.httpStatus() == 401 || failure.httpStatus() == 403) return signInToLibraryAccount();
    if (failure.httpStatus() == 429) return QStringLiteral(u"Sync is temporarily busy. Wait a moment, then try again.");
  } catch (...) {
  }
  return {};
}

}  // namespace

LibraryRecoveryDialog LibraryRecoveryDialog::main(const LibraryFailureDiagnosis& diagnosis, bool local, bool remote,
                                                  const std::optional<QString>& notice, bool signIn) {
  LibraryRecoveryDialog dialog = mainWithoutNotice(diagnosis, local, remote, signIn);
  // The notice is added whatever the diagnosis was, after an empty line, so it reads as the last
  // paragraph. Actions are left as they were.
  if (notice) dialog.explanation += QStringLiteral("\n\n") + *notice;
  return dialog;
}

// Cancel comes first and is thus the default button, so accepting the dialog without reading it
// does not replace the library.
LibraryRecoveryDialog LibraryRecoveryDialog::confirmation(const QDateTime& savedAt, bool remote) {
  // Locale and time zone take their defaults here, so the moment appears in the user's local time.
  const QString date = libraryRecoveryDateText(savedAt);
  if (remote) {
    return {QStringLiteral(u"Restore synced notes?"),
            QStringLiteral(u"Downloaded from sync on ") + date +
                QStringLiteral(u". The synced copy may be older than your latest saved edits.") + restoreWarning(),
            {Action::cancel, Action::restore}};
  }
  return {QStringLiteral(u"Restore the local backup?"),
          QStringLiteral(u"Local recovery copy saved on ") + date + QStringLiteral(u".") + restoreWarning(),
          {Action::cancel, Action::restore}};
}

// Offers a single button, yet the presenter answers cancel when a dialog is dismissed, so callers
// can receive an action that is not listed here.
LibraryRecoveryDialog LibraryRecoveryDialog::success() {
  return {QStringLiteral(u"Your saved notes are restored"),
          QStringLiteral(u"You can work with your notes offline. Sync can resume independently; a sync failure will "
                         u"not undo this recovery."),
          {Action::continueEditing}};
}

// The flag changes one word of the explanation; title and actions are the same for both kinds of
// copy. Restoring is not among the actions, since this version cannot use the copy.
LibraryRecoveryDialog LibraryRecoveryDialog::updateRequired(bool remote) {
  const QString copy = remote ? QStringLiteral(u"synced") : QStringLiteral(u"local recovery");
  return {QStringLiteral(u"Update Pallimer to restore this copy"),
          QStringLiteral(u"The ") + copy +
              QStringLiteral(u" copy needs a newer version of Pallimer. Update the app before restoring it. Your "
                             u"current library has not been replaced."),
          {Action::retry, Action::update, Action::quit}};
}

// Type-specific text wins because it can name a remedy. The synced flag affects only the fallback,
// where it decides whether the user is told to check the connection.
QString LibraryRecoveryDialog::failureMessage(const std::exception_ptr& error, bool synced) {
  if (const QString typed = typedFailureMessage(error); !typed.isEmpty()) return typed;
  return diagnosisMessage(LibraryFailureDiagnosis::classify(error), synced);
}

}  // namespace pallimer
