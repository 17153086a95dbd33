// The presenter on the offscreen platform. `present` blocks in the dialog's own event loop, so each
// case plays its keys from a timer inside that loop, then ends a dialog the keys left open with
// `dismiss`.
#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/testing/await_blocking.h"
#include "ui/recovery/native_library_recovery_presenter.h"

namespace pallimer {
namespace {

using Action = LibraryRecoveryAction;
using namespace Qt::StringLiterals;

// Left out, the modifiers default to none, so {Qt::Key_Return} in the tables below is a plain
// Return.
struct Key {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// Keys go where the window system sends them: to the focused widget, else the modal window.
void press(const Key& key) {
  // With a button focused, the key reaches that button first and gets to the dialog only if the
  // button leaves it alone. That is how the Tab cases tell a focused button from the default one.
  QWidget* target = QApplication::focusWidget();
  if (!target) target = QApplication::activeModalWidget();
  // A fatal assertion leaves this function alone: the caller's loop still goes on to its next key.
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, key.key, key.modifiers);
}

// The action alone is not enough: Escape clicking a cancel button and a dialog that ignored the
// key until it was dismissed both answer cancel. The flag tells the two apart.
struct Outcome {
  Action action;
  bool endedByScript;  // the dialog was gone before the test dismissed it
};

// Runs `script` once the dialog is on screen, then dismisses what is left.
Outcome presentWhile(NativeLibraryRecoveryPresenter& presenter, const LibraryRecoveryDialog& dialog,
                     const std::function<void(RecoveryAlert&)>& script) {
  bool ended = false;
  // Queued before `present` is called, because that call does not return until the dialog ends.
  // The timer fires inside the dialog's loop, while the locals captured by reference still stand.
  QTimer::singleShot(0, [&] {
    RecoveryAlert* alert = presenter.active();
    if (!alert) return ADD_FAILURE() << "no dialog while present runs";
    // An expectation, not an assertion: leaving here early would skip the dismissal below, and the
    // dialog's loop would have nothing to end it.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(alert));
    script(*alert);
    // Read before the dismissal, which would hide the dialog too. The pointer is still good after
    // a button click: that only hides the dialog, and `present` cannot destroy it until this
    // callback has returned to its loop.
    ended = !alert->isVisible();
    // On a dialog already ended by a button this changes no answer: the clicked action is stored
    // apart from the dialog's result and outlives the reject.
    presenter.dismiss();
  });
  const Action action = platform::testing::awaitBlocking(presenter.present(dialog));
  EXPECT_EQ(presenter.active(), nullptr);
  return {action, ended};
}

// Its first action is retry and it has no cancel action, so Return has a default button to click
// and Escape has nothing to click.
const LibraryRecoveryDialog kMain = LibraryRecoveryDialog::main(
    LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity), true, false, std::nullopt, false);
// Its first action is cancel, so no button is the default and Return does nothing, while Escape
// clicks the first button.
const LibraryRecoveryDialog kConfirmation =
    LibraryRecoveryDialog::confirmation(QDateTime(QDate(2026, 5, 6), QTime(7, 8)), false);
const LibraryRecoveryDialog kSuccess = LibraryRecoveryDialog::success();
// No dialog of the flow has it, but Escape must find a cancel wherever it stands.
const LibraryRecoveryDialog kLateCancel{"Title", "Body.", {Action::retry, Action::cancel}};

// Cancel together with a false `endedByKeys` means that the keys left the dialog standing and the
// answer came from the dismissal.
struct KeyCase {
  const char* name;
  LibraryRecoveryDialog dialog;
  std::vector<Key> keys;
  Action action;
  bool endedByKeys;
  int quitRequests;
};

TEST(NativeLibraryRecoveryPresenter, KeysInTheDialog) {
  // Take Tab then Return. On the main dialog focus moves to the second button, which does not
  // answer Return, so the default first button does: retry. On a confirmation the same keys focus
  // Restore, there is no default, and the dialog stays. Ctrl+Q counts one request but leaves the
  // dialog open, since the callback here only counts and does not dismiss as the application
  // would.
  const KeyCase cases[] = {
      {"Return on the main dialog", kMain, {{Qt::Key_Return}}, Action::retry, true, 0},
      {"Enter on the main dialog", kMain, {{Qt::Key_Enter, Qt::KeypadModifier}}, Action::retry, true, 0},
      {"Return with focus on another button", kMain, {{Qt::Key_Tab}, {Qt::Key_Return}}, Action::retry, true, 0},
      {"Escape on the main dialog", kMain, {{Qt::Key_Escape}}, Action::cancel, false, 0},
      {"Return on a confirmation", kConfirmation, {{Qt::Key_Return}}, Action::cancel, false, 0},
      {"Return with focus on Restore", kConfirmation, {{Qt::Key_Tab}, {Qt::Key_Return}}, Action::cancel, false, 0},
      {"Escape on a confirmation", kConfirmation, {{Qt::Key_Escape}}, Action::cancel, true, 0},
      {"Escape on the success dialog", kSuccess, {{Qt::Key_Escape}}, Action::cancel, false, 0},
      {"Return on the success dialog", kSuccess, {{Qt::Key_Return}}, Action::continueEditing, true, 0},
      {"Escape with cancel not first", kLateCancel, {{Qt::Key_Escape}}, Action::cancel, true, 0},
      {"Ctrl+Q", kMain, {{Qt::Key_Q, Qt::ControlModifier}}, Action::cancel, false, 1},
      {"Ctrl+Q on a confirmation", kConfirmation, {{Qt::Key_Q, Qt::ControlModifier}}, Action::cancel, false, 1},
      {"Ctrl+Shift+Q", kMain, {{Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier}}, Action::cancel, false, 0},
      {"Ctrl+Alt+Q", kMain, {{Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier}}, Action::cancel, false, 0},
      {"Q alone", kMain, {{Qt::Key_Q}}, Action::cancel, false, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    int quitRequests = 0;
    // A new presenter for each case, so its count and its installed filters start afresh.
    NativeLibraryRecoveryPresenter presenter([&] { ++quitRequests; });
    const Outcome outcome = presentWhile(presenter, c.dialog, [&](RecoveryAlert&) {
      for (const Key& key : c.keys) press(key);
    });
    EXPECT_EQ(outcome.action, c.action);
    EXPECT_EQ(outcome.endedByScript, c.endedByKeys);
    EXPECT_EQ(quitRequests, c.quitRequests);
  }
}

TEST(NativeLibraryRecoveryPresenter, TheChosenButtonGivesItsAction) {
  // The buttons are made in the order of the actions, so one index names both a button and the
  // action it must answer.
  for (std::size_t index = 0; index < kMain.actions.size(); ++index) {
    // An empty callback is allowed: the presenter checks it before calling.
    NativeLibraryRecoveryPresenter presenter(nullptr);
    const Outcome outcome =
        presentWhile(presenter, kMain, [&](RecoveryAlert& alert) { QTest::mouseClick(alert.buttons()[index], Qt::LeftButton); });
    EXPECT_EQ(outcome.action, kMain.actions[index]);
    EXPECT_TRUE(outcome.endedByScript);
  }
}

TEST(NativeLibraryRecoveryPresenter, DismissingOrClosingAnswersCancel) {
  NativeLibraryRecoveryPresenter presenter(nullptr);
  presenter.dismiss();  // nothing shown: nothing happens
  // Neither dialog has a cancel action, so the answer can come only from the fallback for a dialog
  // ended without a click. One presenter serves all four rounds, so each round must leave it ready
  // for the next.
  for (const LibraryRecoveryDialog& dialog : {kMain, kSuccess}) {
    // The helper dismisses once more after this, which must be harmless on a dialog that is
    // already hidden.
    Outcome outcome = presentWhile(presenter, dialog, [&](RecoveryAlert&) { presenter.dismiss(); });
    EXPECT_EQ(outcome.action, Action::cancel);
    EXPECT_TRUE(outcome.endedByScript);
    // A close by the window manager: there is no close button, but the window system may ask.
    outcome = presentWhile(presenter, dialog, [&](RecoveryAlert& alert) { alert.close(); });
    EXPECT_EQ(outcome.action, Action::cancel);
    EXPECT_TRUE(outcome.endedByScript);
  }
}

// A modal window of its own that records the keys it receives, modifier keys left out.
class OtherModal : public QDialog {
 public:
  std::vector<QKeyCombination> keys;

 protected:
  // The base class is not called: QDialog would reject on Escape, and the window would be gone
  // before Return is sent.
  void keyPressEvent(QKeyEvent* event) override {
    // QTest sends a press of Ctrl itself before Ctrl+Q. Without this check that press would be
    // recorded as a key of its own and the expected list would not match.
    if (event->key() != Qt::Key_Control && event->key() != Qt::Key_Shift && event->key() != Qt::Key_Alt) {
      keys.push_back(event->keyCombination());
    }
  }
};

TEST(NativeLibraryRecoveryPresenter, AnotherModalWindowInFrontKeepsItsKeys) {
  int quitRequests = 0;
  NativeLibraryRecoveryPresenter presenter([&] { ++quitRequests; });
  std::vector<QKeyCombination> received;
  // A confirmation is used because Escape would end it: a key leaking past the window in front
  // would show in the outcome.
  const Outcome outcome = presentWhile(presenter, kConfirmation, [&](RecoveryAlert&) {
    OtherModal other;
    other.setWindowModality(Qt::ApplicationModal);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // The presenter compares the active modal widget with its dialog to decide whether Ctrl+Q is
    // its own, so the case proves nothing unless the other window holds that place.
    ASSERT_EQ(QApplication::activeModalWidget(), &other);
    for (const Key& key : {Key{Qt::Key_Q, Qt::ControlModifier}, Key{Qt::Key_Escape}, Key{Qt::Key_Return}}) {
      QTest::keyClick(&other, key.key, key.modifiers);
    }
    // Copied out because the window, and its list with it, ends with this script, before the
    // dialog is dismissed.
    received = other.keys;
  });
  EXPECT_EQ(quitRequests, 0);
  EXPECT_FALSE(outcome.endedByScript);
  EXPECT_EQ(outcome.action, Action::cancel);
  // Ctrl+Q must be in the list as well: no quit request alone would also be seen if the key had
  // been swallowed on its way.
  EXPECT_EQ(received, (std::vector<QKeyCombination>{Qt::ControlModifier | Qt::Key_Q, QKeyCombination(Qt::Key_Escape),
                                                    QKeyCombination(Qt::Key_Return)}));
}

TEST(NativeLibraryRecoveryPresenter, CtrlQIsHeardOnlyWhilePresentRuns) {
  int quitRequests = 0;
  NativeLibraryRecoveryPresenter presenter([&] { ++quitRequests; });
  presentWhile(presenter, kMain, [](RecoveryAlert&) {});
  // The presenter is still alive here, so silence must come from `present` having taken its
  // filters away, not from the presenter's destruction.
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quitRequests, 0);
}

TEST(NativeLibraryRecoveryPresenter, TheDialogsLook) {
  NativeLibraryRecoveryPresenter presenter(nullptr);
  const QString longText = QStringLiteral(
      u"The recovery copy was installed, but opening it did not finish. Try Again will reopen it. The damaged "
      "original is preserved.\n\nRestoring replaces this computer’s library. Recent edits may be lost. The damaged "
      "library will be kept.");
  presentWhile(presenter, kMain, [&](RecoveryAlert& alert) {
    EXPECT_EQ(alert.windowTitle(), "Pallimer Recovery");
    EXPECT_TRUE(alert.isModal());
    EXPECT_EQ(alert.windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(alert.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(alert.title().font().bold());
    EXPECT_EQ(alert.title().text(), kMain.title);
    EXPECT_EQ(alert.explanation().width(), RecoveryAlert::kExplanationWidth);
    QStringList titles;
    for (QPushButton* button : alert.buttons()) {
      titles << button->text();
      // Retry comes first, not cancel, so the first button alone is the default.
      EXPECT_EQ(button->isDefault(), button == alert.buttons().front());
      EXPECT_FALSE(button->autoDefault());
    }
    EXPECT_EQ(titles, QStringList({"Try Again", u"Restore Backup…"_s, "Quit"}));
    // Left to right in the dialog's order.
    EXPECT_LT(alert.buttons()[0]->x(), alert.buttons()[1]->x());
    EXPECT_LT(alert.buttons()[1]->x(), alert.buttons()[2]->x());
  });
  // Kept outside the scripts, since the short dialog is destroyed before the long one is built to
  // be compared with it.
  QSize shortSize;
  int shortLabel = 0;
  presentWhile(presenter, {"Title", "Body.", {Action::cancel, Action::restore}}, [&](RecoveryAlert& alert) {
    shortSize = alert.size();
    shortLabel = alert.explanation().height();
    EXPECT_EQ(shortLabel, alert.explanation().fontMetrics().height());
  });
  presentWhile(presenter, {"Restore the local backup?", longText, {Action::cancel, Action::restore}}, [&](RecoveryAlert& alert) {
    EXPECT_EQ(alert.explanation().width(), RecoveryAlert::kExplanationWidth);
    EXPECT_EQ(alert.explanation().accessibleName(), longText);
    EXPECT_EQ(alert.explanation().text(), longText);
    // Several lines at 460 pixels, all of them shown: the label and the dialog grow with the text.
    EXPECT_GE(alert.explanation().height(), 4 * alert.explanation().fontMetrics().lineSpacing());
    EXPECT_EQ(alert.explanation().height(), alert.explanation().heightForWidth(RecoveryAlert::kExplanationWidth));
    // The explanation's fixed width sets the dialog's as long as the button row needs less. Both
    // titles take one line, so the difference in height is the explanation's alone.
    EXPECT_EQ(alert.size().width(), shortSize.width());
    EXPECT_EQ(alert.size().height() - shortSize.height(), alert.explanation().height() - shortLabel);
    // Cancel is first here, so there must be no default: Return on such a dialog must not restore.
    for (QPushButton* button : alert.buttons()) EXPECT_FALSE(button->isDefault());
  });
}

TEST(NativeLibraryRecoveryPresenter, TheProgressPanel) {
  NativeLibraryRecoveryPresenter presenter(nullptr);
  presenter.working(std::nullopt);  // none shown: nothing happens
  EXPECT_EQ(presenter.progress(), nullptr);

  // Two messages in a row: the second call destroys the first panel before making its own, so one
  // panel is counted below, not two.
  presenter.working("a");
  presenter.working(QStringLiteral(u"Restoring saved notes…"));
  const auto panels = [] {
    int shown = 0;
    // Looks through all top-level windows of the application, so a panel the presenter had let go
    // of but left on screen would be counted too.
    for (QWidget* top : QApplication::topLevelWidgets()) shown += qobject_cast<RecoveryProgressPanel*>(top) && top->isVisible();
    return shown;
  };
  EXPECT_EQ(panels(), 1);
  RecoveryProgressPanel* panel = presenter.progress();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  QTest::qWait(50);
  EXPECT_EQ(panel->label().text(), u"Restoring saved notes…"_s);
  EXPECT_EQ(panel->windowTitle(), "Pallimer Recovery");
  // The numbers are written out instead of taken from the panel's constants, so a changed constant
  // fails here.
  EXPECT_EQ(panel->size(), QSize(380, 95));
  EXPECT_EQ(panel->label().geometry(), QRect(55, 37, 305, 22));
  EXPECT_EQ(panel->indicator().geometry(), QRect(20, 40, 20, 20));
  EXPECT_TRUE(panel->indicator().isAnimating());
  EXPECT_FALSE(panel->isModal());
  EXPECT_FALSE(panel->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_EQ(panel->frameGeometry().center(), QApplication::primaryScreen()->availableGeometry().center());
  // The offscreen platform activates every window it shows; the X11 test sees the focus stay.
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));

  presenter.working(std::nullopt);
  EXPECT_EQ(presenter.progress(), nullptr);
  EXPECT_EQ(panels(), 0);
}

}  // namespace
}  // namespace pallimer
