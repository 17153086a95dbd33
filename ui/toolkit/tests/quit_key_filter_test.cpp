// The Quit key quits once whatever window has the keys: through the Quit action's application
// shortcut when no modal window blocks it, through the filter when a sheet or a modal dialog does,
// a text field there not keeping the key; other keys stay the field's.
#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <optional>

#include "ui/toolkit/quit_key_filter.h"

namespace pallimer {
namespace {

// A window with a Quit action as the application's and, when asked, a modal dialog over it with a
// text field that has the focus; every trigger of the action, whichever way it came, is counted.
class QuitKeyFixture {
 public:
  explicit QuitKeyFixture(std::optional<Qt::WindowModality> modality) : quit_(QStringLiteral("Quit")), filter_(quit_) {
    quit_.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_.setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(&quit_, &QAction::triggered, [this] { ++quits; });
    window_.addAction(&quit_);
    field_ = new QLineEdit;
    window_.setCentralWidget(field_);
    qApp->installEventFilter(&filter_);
    window_.show();
    window_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    if (!modality) return;
    dialog_ = new QDialog(&window_);
    dialog_->setWindowModality(*modality);
    field_ = new QLineEdit(dialog_);
    (new QVBoxLayout(dialog_))->addWidget(field_);
    dialog_->show();
    dialog_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog_));
  }

  // The focused text field: the window's, or the dialog's when there is one.
  QLineEdit& field() {
    field_->setFocus();
    return *field_;
  }

  int quits = 0;

 private:
  QMainWindow window_;
  QAction quit_;
  QuitKeyFilter filter_;
  QDialog* dialog_ = nullptr;
  QLineEdit* field_ = nullptr;
};

struct QuitKeyCase {
  const char* name;
  std::optional<Qt::WindowModality> modality;
};

class QuitKey : public ::testing::TestWithParam<QuitKeyCase> {};

TEST_P(QuitKey, CtrlQQuitsOnceAndOtherKeysStayTheTextFields) {
  QuitKeyFixture fixture(GetParam().modality);
  QLineEdit& field = fixture.field();
  QTest::keyClick(&field, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(fixture.quits, 1);

  QTest::keyClick(&field, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(&field, Qt::Key_Q);
  EXPECT_EQ(fixture.quits, 1);
  EXPECT_EQ(field.text(), QStringLiteral("q"));
}

INSTANTIATE_TEST_SUITE_P(WhateverHasTheKeys, QuitKey,
                         ::testing::Values(QuitKeyCase{"NoModalWindow", std::nullopt},
                                           QuitKeyCase{"WindowModalSheet", Qt::WindowModal},
                                           QuitKeyCase{"ApplicationModalDialog", Qt::ApplicationModal}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pallimer
