// The account pane on the offscreen platform: real widgets over a real model, the model's session
// scripted, sync from a real controller where a row needs one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QTemporaryDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "app/account_database/values/account_database_coordinator_failure.h"
#include "platform/http/http_error.h"
#include "platform/testing/run_until.h"
#include "ui/toolkit/busy_indicator.h"
#include "ui/settings/action_button_style.h"
#include "ui/settings/apple_sign_in_button.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/tests/account_pane_fixture.h"

namespace pallimer {
namespace {

using Status = AccountSessionStatus;
using Session = testing::ScriptedAccountSettingsSession;
using testing::PaneFixture;
using testing::PaneSetup;

// A timed-out request as an exception pointer, for scripted steps and for the coordinator's
// failure list. A sync that fails with it shows the badge "Offline", while a plain runtime_error
// shows "Error".
std::exception_ptr offline() { return std::make_exception_ptr(platform::HttpError(platform::HttpError::Kind::timedOut)); }

// A first check that found the service unreachable and no account.
void failFirstCheck(PaneFixture& pane) {
  AccountSessionSnapshot unreachable;
  unreachable.status = Status::temporarilyUnavailable;
  // The step is scripted before restore() so that the call finds it. It publishes the unreachable
  // snapshot first and then fails, which leaves the model with both a status and an error. The
  // callers set awaitsRestore, so this is the check the pane was waiting for.
  pane.session->script(Session::Operation::restore, Session::Step::publishingThenFailing(unreachable, offline()));
  pane.model->restore(QDateTime::currentDateTime());
  pane.settle();
}

// The header's status, with the spinner's accessible name while it turns.
std::string header(const AccountSettingsView& pane) {
  QString text = pane.statusLabel().text();
  // isVisibleTo() asks whether the spinner would show if the pane did. Many tests never show the
  // pane, and there isVisible() would be false for each of its parts.
  if (pane.spinner().isVisibleTo(&pane)) text += " [spinner: " + pane.spinner().accessibleName() + "]";
  return text.toStdString();
}

// Puts the enabled state into the text, so one string comparison covers presence and state
// together: "delete" turns into "delete (disabled)".
QString enabledText(const QWidget& widget, const QString& name) {
  return widget.isEnabled() ? name : name + " (disabled)";
}

// The card's rows that are present, top to bottom, then the delete row below the card.
std::string rows(const AccountSettingsView& pane) {
  // The order of the string comes from the order of the checks below, and "header" is put in
  // without a check. A new row in the pane needs its own line here before the states table can see
  // it.
  const auto present = [&pane](const QWidget& widget) { return widget.isVisibleTo(&pane); };
  QStringList shown{"header"};
  if (present(pane.devicesRow())) shown << "details";
  if (present(pane.stateMessage())) shown << "state";
  if (present(pane.noticeMessage())) shown << "notice";
  if (present(pane.retryMessage())) shown << "retry";
  if (present(pane.signInButton())) shown << enabledText(pane.signInButton(), "sign-in");
  if (present(pane.actionRow())) shown << "actions";
  if (present(pane.deleteRow())) shown << enabledText(pane.deleteRow(), "delete");
  return shown.join(", ").toStdString();
}

// Lists the visible action buttons in child order, which is the order findChildren() returns. A
// hidden action row hides its buttons from isVisibleTo() as well, so states without that row give
// an empty string.
std::string actions(const AccountSettingsView& pane) {
  QStringList shown;
  for (const QPushButton* button : pane.actionRow().findChildren<QPushButton*>()) {
    if (button->isVisibleTo(&pane)) shown << enabledText(*button, button->text());
  }
  return shown.join(", ").toStdString();
}

// Matches hidden buttons too, so finding one does not prove it is on offer. After a miss the
// failure is recorded and the row's first button is returned, only to give the caller a reference;
// this needs the row to hold at least one button.
QPushButton& actionButton(const AccountSettingsView& pane, const QString& label) {
  for (QPushButton* button : pane.actionRow().findChildren<QPushButton*>()) {
    if (button->text() == label) return *button;
  }
  ADD_FAILURE() << "no action " << label.toStdString();
  return *pane.actionRow().findChild<QPushButton*>();
}

// Clicks the first button with this exact label and stops there. Without a match it records a
// failure and clicks nothing, so the alert stays as it was.
void press(QMessageBox& alert, const QString& label) {
  for (QAbstractButton* button : alert.buttons()) {
    if (button->text() == label) return button->click();
  }
  ADD_FAILURE() << "no button " << label.toStdString();
}

// One entry of the states table: the fixture's setup, an optional step to run on the finished
// fixture, and the three strings the pane must then give. An empty `arrange` is skipped.
struct PaneState {
  const char* name;
  PaneSetup setup;
  std::function<void(PaneFixture&)> arrange;
  std::string header;
  std::string rows;
  std::string actions;
};

// Takes the model's own path, the request and then the confirmation. The hold has to come first:
// without it the deletion could finish during settle() and the busy state would be gone before a
// test reads it. The fixture's destructor releases the hold.
void startDeleting(PaneFixture& pane) {
  pane.session->holdNext(Session::Operation::deleteAccount);
  pane.model->requestDeleteConfirmation();
  pane.model->confirmDeleteAccount();
  pane.settle();
}

TEST(AccountSettingsView, TypicalStatesShowTheirHeaderRowsAndButtons) {
  // What header() returns while the spinner turns: the label's text, then the spinner's accessible
  // name in brackets. The two texts are the same here, so a spinner named after another operation
  // would fail the comparison.
  const std::string checking = "Checking account… [spinner: Checking account…]";
  const std::string deleting = "Deleting account… [spinner: Deleting account…]";
  const std::string accountActionsWhileWorking = "Sync Now (disabled), Refresh (disabled), Sign Out (disabled)";
  // The entries pair states that are easily confused. A temporarily unavailable service reads
  // "Connected" when the snapshot has an account and "Account unavailable" when the first check
  // found none. A signed-out status outweighs an account left in the snapshot, and "Sync Now" is
  // enabled only in the entry that has a sync controller.
  const PaneState states[] = {
      {"signed out", {}, {}, "Not signed in", "header, sign-in", ""},
      {"first check, no account", {.awaitsRestore = true}, {}, checking, "header", ""},
      {"first check, with an account",
       {.status = Status::signedIn, .hasAccount = true, .awaitsRestore = true},
       {}, checking, "header, details, actions, delete (disabled)", accountActionsWhileWorking},
      {"restoring an account", {.status = Status::restoring, .hasAccount = true}, {}, checking,
       "header, details, actions, delete (disabled)", accountActionsWhileWorking},
      {"first check failed, no account",
       {.awaitsRestore = true},
       failFirstCheck, "Account unavailable", "header, notice, actions", "Retry Account Check"},
      {"signing in", {.status = Status::signingIn}, {}, "Signing in… [spinner: Signing in…]",
       "header, sign-in (disabled), actions", "Cancel Sign In"},
      {"signing in, asked to confirm once more",
       {.status = Status::signingIn},
       [](PaneFixture& pane) {
         // The scripted sign-in stops to ask before it retries. While the question is open the
         // model waits for the user, so the expected header has no spinner and "Continue" joins
         // "Cancel Sign In".
         pane.session->script(Session::Operation::signIn, Session::Step{}.askingBeforeRetry());
         pane.model->signIn();
         pane.settle();
       },
       "Signing in…", "header, retry, sign-in (disabled), actions", "Continue, Cancel Sign In"},
      {"signed in and synced",
       {.status = Status::signedIn, .hasAccount = true, .devices = 1, .withSync = true},
       {}, "Connected", "header, details, actions, delete", "Sync Now, Refresh, Sign Out"},
      {"signed in, service unreachable",
       {.status = Status::temporarilyUnavailable, .hasAccount = true},
       {}, "Connected", "header, details, actions, delete", "Sync Now (disabled), Refresh, Sign Out"},
      {"signed in with a notice",
       {.status = Status::signedIn,
        .hasAccount = true,
        .devices = 1,
        .notice = AccountSettingsNotice::profileUnavailable},
       {}, "Connected", "header, details, notice, actions, delete", "Sync Now (disabled), Refresh, Sign Out"},
      {"deleting", {.status = Status::signedIn, .hasAccount = true}, startDeleting,
       deleting, "header, details, actions, delete (disabled)",
       accountActionsWhileWorking},
      {"deleting while the session signs in",
       {.status = Status::signedIn, .hasAccount = true},
       [](PaneFixture& pane) {
         startDeleting(pane);
         // Published once the deletion is under way and held. The deletion keeps the header and
         // the disabled buttons, while the session's new status only adds "Cancel Sign In" in
         // front of them.
         pane.session->publish(pane.snapshot(Status::signingIn));
         pane.settle();
       },
       deleting, "header, details, actions, delete (disabled)",
       "Cancel Sign In, " + accountActionsWhileWorking},
      {"deletion in progress", {.status = Status::deletionInProgress, .hasAccount = true}, {}, "Deletion in progress",
       "header, state", ""},
      {"deletion in progress with a notice",
       {.status = Status::deletionInProgress, .hasAccount = true, .notice = AccountSettingsNotice::deletionInProgress},
       {}, "Deletion in progress", "header, state, notice", ""},
      {"deleted", {.status = Status::deletionCompleted, .hasAccount = true}, {}, "Deleted", "header, state, sign-in",
       ""},
      {"signed out with an account left in the snapshot", {.status = Status::signedOut, .hasAccount = true}, {},
       "Not signed in", "header, sign-in", ""},
      {"no configuration", {.configured = false}, {}, "Not signed in", "header, state", ""},
  };
  for (const PaneState& state : states) {
    SCOPED_TRACE(state.name);
    // A fresh fixture for each entry keeps one state's model, session and held operations out of
    // the next. Its setup is complete before `arrange` runs.
    PaneFixture pane(state.setup);
    if (state.arrange) state.arrange(pane);
    EXPECT_EQ(header(*pane.pane), state.header);
    EXPECT_EQ(rows(*pane.pane), state.rows);
    EXPECT_EQ(actions(*pane.pane), state.actions);
  }
}

TEST(AccountSettingsView, MessagesSayWhatTheModelHolds) {
  struct Case {
    const char* name;
    PaneSetup setup;
    // Points to a function that picks the label to read. The lambdas below capture nothing, so
    // they convert to it, and they spell out the reference return type because a QLabel cannot be
    // copied.
    const QLabel& (*label)(const AccountSettingsView&);
    std::string text;
  };
  const Case cases[] = {
      {"deletion in progress", {.status = Status::deletionInProgress, .hasAccount = true},
       [](const AccountSettingsView& pane) -> const QLabel& { return pane.stateMessage(); },
       "Account deletion is in progress. Your notes on this computer are still here."},
      {"deleted", {.status = Status::deletionCompleted},
       [](const AccountSettingsView& pane) -> const QLabel& { return pane.stateMessage(); },
       "Account deleted. Your notes on this computer are still here."},
      {"no configuration", {.configured = false},
       [](const AccountSettingsView& pane) -> const QLabel& { return pane.stateMessage(); },
       "Account sign-in is unavailable."},
      {"a notice", {.notice = AccountSettingsNotice::signInFailed},
       [](const AccountSettingsView& pane) -> const QLabel& { return pane.noticeMessage(); },
       "Sign in could not be completed. Please try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneFixture pane(c.setup);
    EXPECT_EQ(c.label(*pane.pane).text().toStdString(), c.text);
  }
  // The states table shows that plain signing in leaves the retry row hidden. Its text must be set
  // all the same, so this reads the label without raising the question.
  PaneFixture asking({.status = Status::signingIn});
  EXPECT_EQ(asking.pane->retryMessage().text().toStdString(), "Confirm with Apple once more to finish signing in.");
}

TEST(AccountSettingsView, DevicesAndSyncRowsFollowTheProfileAndThePresentation) {
  struct Devices {
    std::optional<int> count;
    std::string text;
  };
  // Zero and two take the plural and only one reads "device". A missing count must not be shown as
  // zero, so it has a text of its own.
  for (const Devices& c : {Devices{std::nullopt, "Not available"}, Devices{0, "0 devices"}, Devices{1, "1 device"},
                           Devices{2, "2 devices"}}) {
    SCOPED_TRACE(c.text);
    // Without a summary the model asks for the profile, which has not answered yet.
    PaneFixture pane({.status = Status::signedIn, .hasAccount = true, .devices = c.count, .holdsProfile = !c.count});
    EXPECT_EQ(pane.pane->devicesRow().title().toStdString(), "Devices");
    // A row without a value is compared as an empty string, so it fails with a readable
    // difference.
    EXPECT_EQ(pane.pane->devicesRow().value().value_or("").toStdString(), c.text);
  }

  struct Badge {
    AccountSyncPresentation presentation;
    std::string badge;
  };
  // These presentations go straight into the model's setup, with no sync controller behind them,
  // so each badge can be checked without driving a sync into that state. Note that `unavailable`
  // reads "Paused".
  const Badge badges[] = {
      {AccountSyncPresentation::synced(testing::AccountSessionBench::kStart), "Synced"},
      {AccountSyncPresentation::notStarted(), "Not started"},
      {AccountSyncPresentation::syncing(), "Syncing"},
      {AccountSyncPresentation::offline(), "Offline"},
      {AccountSyncPresentation::unavailable(), "Paused"},
      {AccountSyncPresentation::error(), "Error"},
  };
  for (const Badge& c : badges) {
    SCOPED_TRACE(c.badge);
    PaneFixture pane({.status = Status::signedIn, .hasAccount = true, .devices = 1, .presentation = c.presentation});
    EXPECT_EQ(pane.pane->syncBadge().text().toStdString(), c.badge);
    // Compared with the presentation's own detail(), so the wording is kept in one place and this
    // checks only that the pane passes it on.
    EXPECT_EQ(pane.pane->syncDetail().text(), c.presentation.detail());
  }
}

TEST(AccountSettingsView, ObjectNamesAreTheAccessibilityIdentifiers) {
  PaneFixture signedOut({});
  // findChild() needs both the object name and the type to match and returns null otherwise, hence
  // the assertion before the pointer is used.
  auto* signIn = signedOut.pane->findChild<AppleSignInButton*>("account-sign-in");
  ASSERT_NE(signIn, nullptr);
  EXPECT_EQ(signIn->text().toStdString(), "Sign in with Apple");

  // Hidden children are found as well, so one fixture serves for buttons that are not all on show
  // in this state.
  PaneFixture signedIn({.status = Status::signingIn, .hasAccount = true});
  const std::pair<const char*, std::string> named[] = {
      {"account-cancel-sign-in", "Cancel Sign In"},
      {"account-sync-now", "Sync Now"},
      {"account-sign-out", "Sign Out"},
  };
  for (const auto& [name, label] : named) {
    auto* button = signedIn.pane->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->text().toStdString(), label);
  }
  // Looked up apart from the buttons above because the delete control is a SettingsRow, which is
  // not a QPushButton.
  auto* remove = signedIn.pane->findChild<SettingsRow*>("account-delete");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->title().toStdString(), "Delete Account");
}

TEST(AccountSettingsView, EveryActionButtonHasTheOneStyle) {
  PaneFixture pane({.status = Status::signingIn, .hasAccount = true});
  pane.show();
  const QList<QPushButton*> buttons = pane.pane->actionRow().findChildren<QPushButton*>();
  // Counts hidden buttons too. The six are the labels seen across the states table: Retry Account
  // Check, Continue, Cancel Sign In, Sync Now, Refresh and Sign Out. A new action changes this
  // number.
  ASSERT_EQ(buttons.size(), 6);
  for (const QPushButton* button : buttons) {
    SCOPED_TRACE(button->text().toStdString());
    EXPECT_EQ(button->font().pixelSize(), ActionButtonStyle::kTextSize);
    EXPECT_EQ(button->maximumHeight(), ActionButtonStyle::kHeight);
    EXPECT_FALSE(button->autoDefault()) << "Return belongs to the window";
    EXPECT_FALSE(button->isFlat());
  }
}

TEST(AccountSettingsView, ButtonsStartTheirOperations) {
  struct Case {
    const char* name;
    PaneSetup setup;
    // Takes the whole fixture because a case may first have to bring the pane into the state where
    // its button is offered, as the retry case does.
    std::function<QAbstractButton&(PaneFixture&)> button;
    Session::Operation operation;
  };
  const Case cases[] = {
      {"sign in", {}, [](PaneFixture& pane) -> QAbstractButton& { return pane.pane->signInButton(); },
       Session::Operation::signIn},
      {"cancel sign-in", {.status = Status::signingIn},
       [](PaneFixture& pane) -> QAbstractButton& { return actionButton(*pane.pane, "Cancel Sign In"); },
       Session::Operation::cancelSignIn},
      {"retry the check", {.awaitsRestore = true},
       [](PaneFixture& pane) -> QAbstractButton& {
         failFirstCheck(pane);
         return actionButton(*pane.pane, "Retry Account Check");
       },
       Session::Operation::restore},
      {"refresh", {.status = Status::signedIn, .hasAccount = true, .devices = 1},
       [](PaneFixture& pane) -> QAbstractButton& { return actionButton(*pane.pane, "Refresh"); },
       Session::Operation::profile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneFixture pane(c.setup);
    QAbstractButton& button = c.button(pane);
    // Read after the button has been fetched, since fetching it can run the operation: the retry
    // case has already made one failing restore by now. Comparing with this count leaves just the
    // click's own call to be checked.
    const int before = pane.session->count(c.operation);
    button.click();
    pane.settle();
    EXPECT_EQ(pane.session->count(c.operation), before + 1);
  }
}

TEST(AccountSettingsView, TheRetryQuestionContinuesOrCancelsTheSignIn) {
  for (const bool proceed : {true, false}) {
    SCOPED_TRACE(proceed ? "Continue" : "Cancel Sign In");
    PaneFixture pane({.status = Status::signingIn});
    // The script publishes a signed-in snapshot, but only after the question has been answered, so
    // the same step serves both answers. It has to be set before signIn() uses it.
    pane.session->script(Session::Operation::signIn, Session::Step::publishing(pane.snapshot(Status::signedIn)).askingBeforeRetry());
    pane.model->signIn();
    pane.settle();
    ASSERT_TRUE(pane.model->isConfirmingSignInRetry());
    actionButton(*pane.pane, proceed ? "Continue" : "Cancel Sign In").click();
    pane.settle();
    EXPECT_FALSE(pane.pane->retryMessage().isVisibleTo(pane.pane.get()));
    // Exactly one of the two events is expected for each answer. Cancelling is the user's choice
    // and not a failure, so neither path may leave a notice behind.
    EXPECT_EQ(pane.events(AnalyticsEvent::signInCompleted()), proceed ? 1 : 0);
    EXPECT_EQ(pane.events(AnalyticsEvent::signInCancelled()), proceed ? 0 : 1);
    EXPECT_EQ(pane.model->notice(), std::nullopt);
  }
}

TEST(AccountSettingsView, SignOutOnlyThroughItsAlert) {
  PaneFixture pane({.status = Status::signedIn, .hasAccount = true});
  pane.show();
  QMessageBox& alert = pane.pane->signOutAlert();
  EXPECT_FALSE(alert.isVisible());
  QPushButton& signOut = actionButton(*pane.pane, "Sign Out");
  signOut.click();
  // Checked with no settle() in between: the click itself has to open the alert. The session's
  // count stays at zero because opening it only asks the question.
  ASSERT_TRUE(alert.isVisible());
  EXPECT_EQ(alert.text().toStdString(), "Sign out?");
  EXPECT_EQ(alert.informativeText().toStdString(), "You can sign in again at any time. Your notes on this computer will stay here.");
  EXPECT_EQ(alert.windowModality(), Qt::WindowModal);
  EXPECT_EQ(pane.session->count(Session::Operation::signOut), 0);

  // The first of two ways to decline: clicking the button the alert assigns to Escape. The key
  // press further down closes the alert through its own event handling, and neither may reach the
  // session.
  alert.escapeButton()->click();
  pane.settle();
  EXPECT_FALSE(alert.isVisible());
  EXPECT_EQ(pane.session->count(Session::Operation::signOut), 0);

  signOut.click();
  ASSERT_TRUE(alert.isVisible());
  QTest::keyClick(&alert, Qt::Key_Escape);
  pane.settle();
  EXPECT_FALSE(alert.isVisible()) << "closed without an answer";
  EXPECT_EQ(pane.session->count(Session::Operation::signOut), 0);

  signOut.click();
  // Scripting this after the click is early enough, because nothing is asked of the session until
  // the alert's own button is pressed.
  pane.session->script(Session::Operation::signOut, Session::Step::publishing(AccountSessionSnapshot::signedOut()));
  press(alert, "Sign Out");
  pane.settle();
  EXPECT_EQ(pane.session->count(Session::Operation::signOut), 1);
  EXPECT_EQ(pane.events(AnalyticsEvent::signedOut()), 1);
  EXPECT_EQ(header(*pane.pane), "Not signed in");
  EXPECT_FALSE(alert.isVisible());
}

TEST(AccountSettingsView, TheDeleteAlertComesOnlyFromTheModelsConfirmationRequest) {
  PaneFixture pane({.status = Status::signedIn, .hasAccount = true});
  pane.show();
  QMessageBox& alert = pane.pane->deleteAlert();
  EXPECT_FALSE(alert.isVisible());

  QTest::mouseClick(&pane.pane->deleteRow(), Qt::LeftButton);
  // The row does not open the alert by itself: the click sets the model's flag and the alert
  // follows from it. Both are asserted, so a break shows which half failed.
  ASSERT_TRUE(pane.model->isDeleteConfirmationPresented());
  ASSERT_TRUE(alert.isVisible());
  EXPECT_EQ(alert.text().toStdString(), "Delete account?");
  EXPECT_EQ(alert.informativeText().toStdString(),
            "This deletes your account and its Apple sign-in link from the server. Notes saved on this computer "
            "will stay here.");
  alert.escapeButton()->click();
  pane.settle();
  EXPECT_FALSE(alert.isVisible());
  EXPECT_FALSE(pane.model->isDeleteConfirmationPresented()) << "a dismissal writes the model's flag back";
  EXPECT_EQ(pane.session->count(Session::Operation::deleteAccount), 0);

  // Raised again by the model, the alert comes back; only its destructive button deletes.
  pane.model->requestDeleteConfirmation();
  ASSERT_TRUE(alert.isVisible());
  pane.session->script(Session::Operation::deleteAccount, Session::Step::publishing(AccountSessionSnapshot::signedOut()));
  press(alert, "Delete Account");
  pane.settle();
  EXPECT_EQ(pane.session->count(Session::Operation::deleteAccount), 1);
  EXPECT_EQ(pane.events(AnalyticsEvent::accountDeleted()), 1);
  EXPECT_FALSE(alert.isVisible());
  // Asked relative to the pane: after the scripted sign-out the row must be hidden in its own
  // right, whatever the state of the window.
  EXPECT_FALSE(pane.pane->deleteRow().isVisibleTo(pane.pane.get()));
}

TEST(AccountSettingsView, AlertsWaitForThePaneToBeOnScreen) {
  PaneFixture pane({.status = Status::signedIn, .hasAccount = true});
  // The request arrives while the pane is hidden, so it must stay pending in the model and come up
  // when the pane is shown. Hiding the pane later takes the alert away but keeps the flag, unlike
  // a dismissal, which clears it.
  pane.model->requestDeleteConfirmation();
  pane.settle();
  EXPECT_FALSE(pane.pane->deleteAlert().isVisible());
  pane.show();
  EXPECT_TRUE(pane.pane->deleteAlert().isVisible());
  pane.pane->hide();
  pane.settle();
  EXPECT_FALSE(pane.pane->deleteAlert().isVisible());
  EXPECT_TRUE(pane.model->isDeleteConfirmationPresented()) << "hiding the pane answers nothing";
}

// The question about another account's notes, raised by the controller and answered through the
// dialog's buttons or closed without an answer.
TEST(AccountSettingsView, AClosedNotesDialogPostponesAChoiceDoesNot) {
  using Op = testing::ScriptedAccountSyncCoordinator::Operation;
  // `decision` is what the coordinator should be handed, with none meaning the question was put
  // off; `recorded` is the one analytics choice expected. "Cancel" and the three ways of closing
  // the dialog share the same outcome.
  struct Case {
    const char* name;
    std::function<void(QMessageBox&)> answer;
    std::optional<OtherAccountNotesDecision> decision;
    std::optional<AnalyticsOtherNotesChoice> recorded;
  };
  // Makes an answer that presses the named button. The captured pointers refer to string literals,
  // so they outlive the table.
  const auto pressing = [](const char* label) { return [label](QMessageBox& dialog) { press(dialog, label); }; };
  const Case cases[] = {
      {"Add", pressing("Add"), OtherAccountNotesDecision::add, AnalyticsOtherNotesChoice::add},
      {"Keep separate", pressing("Keep separate"), OtherAccountNotesDecision::keepSeparate,
       AnalyticsOtherNotesChoice::keepSeparate},
      {"Cancel", pressing("Cancel"), std::nullopt, AnalyticsOtherNotesChoice::postponed},
      {"Escape", [](QMessageBox& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }, std::nullopt,
       AnalyticsOtherNotesChoice::postponed},
      {"closed", [](QMessageBox& dialog) { dialog.close(); }, std::nullopt, AnalyticsOtherNotesChoice::postponed},
      {"rejected", [](QMessageBox& dialog) { dialog.reject(); }, std::nullopt, AnalyticsOtherNotesChoice::postponed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneFixture pane({.status = Status::signedIn, .hasAccount = true, .withSync = true});
    AccountSyncController& controller = *pane.sync->controller;
    // Queued before syncNow(), so the activation that call starts fails with this kind, and that
    // failure makes the controller raise the question.
    pane.sync->coordinator->activationFailures.push_back(std::make_exception_ptr(
        AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision)));
    controller.syncNow();
    pane.settle();
    ASSERT_TRUE(controller.needsOtherAccountDecision());
    QMessageBox& dialog = pane.pane->otherAccountNotesDialog();
    EXPECT_FALSE(dialog.isVisible()) << "not while the pane is off screen";
    pane.show();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.text().toStdString(),
              "This device has notes from another account. Add them to this account, or keep them separate?");

    c.answer(dialog);
    pane.settle();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(controller.needsOtherAccountDecision());
    EXPECT_EQ(controller.isOtherAccountDecisionPostponed(), !c.decision.has_value());
    const auto decisions = pane.sync->coordinator->callsOf(Op::prepareOtherAccountDecision);
    // Asserted, not just expected, because front() below must not be called on an empty list.
    ASSERT_EQ(decisions.size(), c.decision ? 1u : 0u);
    if (c.decision) {
      EXPECT_EQ(decisions.front().decision, c.decision);
    }
    // Checks the wrong choices as well as the right one. For "Escape", `postponed` must be counted
    // once and the other two not at all, so an answer recorded twice or under another name fails.
    for (const auto choice : {AnalyticsOtherNotesChoice::add, AnalyticsOtherNotesChoice::keepSeparate,
                              AnalyticsOtherNotesChoice::postponed}) {
      EXPECT_EQ(pane.events(AnalyticsEvent::otherNotesDecision(choice)), choice == c.recorded ? 1 : 0);
    }
  }
}

TEST(AccountSettingsView, SyncNowAsksTheControllerOnlyWhileTheModelAllowsIt) {
  PaneFixture pane({.status = Status::signedIn, .hasAccount = true, .withSync = true});
  const auto activations = [&pane] {
    return pane.sync->coordinator->count(testing::ScriptedAccountSyncCoordinator::Operation::activate);
  };
  QPushButton& syncNow = actionButton(*pane.pane, "Sync Now");
  ASSERT_TRUE(syncNow.isEnabled());
  // Taken as a baseline because the signed-in fixture may have activated the coordinator while it
  // settled.
  const int before = activations();
  syncNow.click();
  pane.settle();
  EXPECT_EQ(activations(), before + 1);
  EXPECT_EQ(pane.events(AnalyticsEvent::manualSyncRequested()), 1);

  // Pressed in the instant after the model stopped allowing it, before the pane heard of it.
  pane.sync->coordinator->holdNext(testing::ScriptedAccountSyncCoordinator::Operation::activate);
  // Blocking the model's signals keeps the pane from hearing that a sync has begun, so its button
  // stays enabled while canSyncNow() is already false. The assertions below confirm that mismatch
  // before the click.
  pane.model->blockSignals(true);
  pane.sync->controller->syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&pane] { return pane.sync->coordinator->isHolding(); }));
  ASSERT_FALSE(pane.model->canSyncNow());
  ASSERT_TRUE(syncNow.isEnabled());
  syncNow.click();
  // Unblocked before the release, so the pane hears of the changes that follow when the held
  // activation ends.
  pane.model->blockSignals(false);
  pane.sync->coordinator->release();
  pane.settle();
  EXPECT_EQ(pane.events(AnalyticsEvent::manualSyncRequested()), 1);
  // Two activations since the baseline: one from the first click and one from calling the
  // controller directly. The click during the held sync adds neither an activation nor an event.
  EXPECT_EQ(activations(), before + 2);
}

TEST(AccountSettingsView, TheSettingsWindowShowsThePaneAndFollowsItsHeight) {
  PaneFixture fixture({});
  QTemporaryDir folder;
  platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
  // The empty braces stand for no links and no opener, so both link rows are disabled here. The
  // defaults live in a temporary folder, away from the user's own settings.
  SettingsView window(SettingsEnvironment{defaults, fixture.recording.front, {}, fixture.model.get(), {}});
  window.show();
  fixture.settle();
  auto* pane = qobject_cast<AccountSettingsView*>(window.sections()[1]);
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->isVisible());
  const int signedOut = window.height();

  AccountSessionSnapshot signedIn = fixture.snapshot(Status::signedIn);
  // An empty summary is enough: it keeps the model from asking for the profile, so the height
  // changes only through the published snapshot.
  signedIn.profileSummary.emplace();
  fixture.session->publish(signedIn);
  fixture.settle();
  EXPECT_EQ(header(*pane), "Connected");
  EXPECT_GT(window.height(), signedOut) << "the devices, sync, action and delete rows came in";
  EXPECT_EQ(window.height(), window.layout()->totalHeightForWidth(SettingsView::kWidth));
  EXPECT_TRUE(pane->deleteRow().isVisible());

  fixture.session->publish(AccountSessionSnapshot::signedOut());
  fixture.settle();
  // Returning to exactly the first height shows that the window also shrinks and that the rows
  // which came in leave no space behind.
  EXPECT_EQ(window.height(), signedOut);
}

// Widgets made while the pane lives, wherever they are made.
class WidgetBirths : public QObject {
 public:
  // A filter on the application object sees events sent to objects throughout the main thread, so
  // widgets made outside the pane are counted too.
  WidgetBirths() { qApp->installEventFilter(this); }
  ~WidgetBirths() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The child may still be under construction when this event arrives, so nothing beyond
    // isWidgetType() is asked of it. Moving a widget to a new parent counts as well, but one made
    // without a parent sends no such event; the test's comparison of allWidgets() covers those
    // left alive.
    if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType()) ++count;
    return false;
  }
};

TEST(AccountSettingsView, AThousandControllerChangesMakeNoWidget) {
  PaneFixture pane({.status = Status::signedIn, .hasAccount = true, .devices = 2, .withSync = true});
  pane.show();
  AccountSyncController& controller = *pane.sync->controller;
  // Taken after the pane has been shown, so widgets created by the first showing belong to the
  // baseline.
  const qsizetype widgets = QApplication::allWidgets().size();
  WidgetBirths births;
  QSignalSpy changes(pane.model.get(), &AccountSettingsModel::changed);
  std::vector<std::string> badges;
  for (int change = 0; change < 1000; ++change) {
    // Offline and plain failures by turns: each turn moves the badge and the detail.
    pane.sync->coordinator->activationFailures.push_back(
        change % 2 ? offline() : std::make_exception_ptr(std::runtime_error("refused")));
    controller.syncNow();
    pane.sync->settle();
    // Two samples are enough, since the failures alternate: turn 0 is even and fails with
    // "refused", giving "Error", and turn 1 is odd and times out, giving "Offline". They prove
    // that the pane really repaints its badge during the loop.
    if (change < 2) badges.push_back(pane.pane->syncBadge().text().toStdString());
  }
  // A lower bound, because one sync may announce more than one change, such as its start and its
  // end.
  EXPECT_GE(changes.count(), 1000);
  EXPECT_EQ(badges, (std::vector<std::string>{"Error", "Offline"}));
  EXPECT_EQ(births.count, 0);
  EXPECT_EQ(QApplication::allWidgets().size(), widgets);
}

}  // namespace
}  // namespace pallimer
