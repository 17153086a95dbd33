/*
 * Drives the share button as a user would, from the press through the menu to a saved file, the
 * clipboard or an alert, and checks what was recorded on the way. A fixture opens a store over a
 * fake library and puts the button in a real window, with a scripted chooser in place of the save
 * dialog. Menus, alerts and dialogs are found as child widgets and deleted later, so events must
 * be settled before a test can tell that one is gone. The last tests run the real file dialog
 * chooser, the final one under a temporary home folder.
 */
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/note_store/tests/note_store_fixture.h"
#include "document/note_export/note_markdown_export.h"
#include "ui/note_views/markdown_share_button.h"
#include "ui/toolkit/alert.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::opaqueDocument;
using testing::textNote;

// Answers the save dialog when the test says so.
class ScriptedChooser final : public MarkdownSaveLocationChooser {
 public:
  // Returns without answering and keeps the callback, as an open dialog would, so a test can look
  // at the state in between.
  void choose(QWidget& window, const QString& suggestedName, Chosen chosen) override {
    ++calls;
    this->window = &window;
    this->suggestedName = suggestedName;
    pending = std::move(chosen);
  }
  void answer(std::optional<QString> path) {
    ASSERT_TRUE(pending);
    // Empties the slot before the callback runs, so a callback that leads to another choose() can
    // store its own, and a second answer to the same request fails the assertion above.
    std::exchange(pending, nullptr)(std::move(path));
    // Lets whatever the answer set off, such as an alert, appear before the test looks for it.
    QApplication::processEvents();
  }

  int calls = 0;
  QWidget* window = nullptr;
  QString suggestedName;
  Chosen pending;
};

// Outside a running event loop, processEvents does not carry out deleteLater, so those deletions
// are sent explicitly. Several rounds are needed because handling one event can post another.
void settleWidgets() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
}

// A store with two notes, the first one selected, and the button in a shown window.
struct ShareFixture {
  // The default title holds a colon and a slash, which the save test expects to see replaced in
  // the file name.
  explicit ShareFixture(std::vector<document::Note> notes = {textNote("Plan: Q3 / Q4\nShip it", 1), textNote("Other", 2)}) {
    // The library has to be filled before the store opens on it, and the note selected before the
    // button is built, so the button must pick up a selection that already exists.
    harness.fake.library->stored = notes;
    store = harness.openStore();
    store->list().setSelection(notes.front().id);
    auto* layout = new QVBoxLayout(&window);
    button = new MarkdownShareButton(*store, {&harness.analytics, chooser}, &window);
    layout->addWidget(button);
    window.resize(200, 120);
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    settleWidgets();
  }

  // Sends a press with no release, because the menu opens on the press. Tests that check isDown()
  // therefore show that the button came up without one.
  void press() {
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
    QApplication::processEvents();
  }
  // Returns null once the menu has been deleted, not merely hidden, so call settleWidgets() before
  // expecting that.
  QMenu* picker() const { return button->findChild<QMenu*>(); }
  QMessageBox* alert() const { return window.findChild<QMessageBox*>(); }
  // Builds the export independently of the button, for comparison. Both results are dereferenced
  // unchecked, so a note must be selected and it must be exportable.
  document::NoteMarkdownExport expectedExport() const {
    return *document::NoteMarkdownExport::make(*store->list().selectedNote(), store->list().notes());
  }
  // Item 0 saves and item 1 copies; a menu must be open.
  void choose(int item) {
    QMenu* menu = picker();
    ASSERT_NE(menu, nullptr);
    menu->hide();  // a real choice closes the menu before the item fires
    menu->actions().at(item)->trigger();
    settleWidgets();
  }
  std::vector<std::string> exportDestinations() const {
    std::vector<std::string> destinations;
    for (const AnalyticsEvent& event : harness.sink->events)
      if (event.kind() == AnalyticsEvent::Kind::noteExported) destinations.push_back(event.parameters(AnalyticsAccountState::signedOut).at("destination"));
    return destinations;
  }
  int exportFailures() const { return harness.errorEvents(AnalyticsError::exportFailed); }

  // The order of these members matters: they are destroyed from last to first, so the window and
  // the button it owns go before the store and the analytics the button refers to.
  Harness harness;
  std::unique_ptr<NoteStore> store;
  std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
  QWidget window;
  MarkdownShareButton* button = nullptr;
};

TEST(MarkdownShareButton, NamesItselfAndFollowsTheSelection) {
  ShareFixture fixture;
  MarkdownShareButton& button = *fixture.button;
  EXPECT_EQ(button.objectName(), "shareNote");
  EXPECT_EQ(button.toolTip(), "Share the selected note");
  EXPECT_EQ(button.accessibleName(), "Share");
  EXPECT_EQ(button.size(), QSize(28, 28));
  EXPECT_FALSE(button.icon().isNull());
  EXPECT_TRUE(button.isEnabled());

  fixture.store->list().setSelection(std::nullopt);
  EXPECT_FALSE(button.isEnabled());
  // Qt delivers no mouse press to a disabled button, so neither a menu nor an alert may appear.
  fixture.press();
  EXPECT_EQ(fixture.picker(), nullptr);
  EXPECT_EQ(fixture.alert(), nullptr);

  // The selected note leaving the list leaves nothing to share either.
  const document::Note other = fixture.store->list().notes().back();
  fixture.store->list().setSelection(other.id);
  EXPECT_TRUE(button.isEnabled());
  // Leaves only the first note in the list while the second is selected. The copy taken above
  // stays valid when the list is replaced.
  fixture.store->setNotesQuietly({fixture.store->list().notes().front()});
  EXPECT_FALSE(button.isEnabled());
  EXPECT_TRUE(fixture.exportDestinations().empty());
  EXPECT_EQ(fixture.exportFailures(), 0);
}

TEST(MarkdownShareButton, OpaqueNoteShowsTheAlertOncePerPressAndNoMenu) {
  // A note whose document cannot be exported still leaves the button enabled; the refusal comes on
  // the press.
  document::Note opaque = textNote("x", 3);
  opaque.document = opaqueDocument();
  ShareFixture fixture({opaque});

  // The second round shows that dismissing the alert leaves the button usable, and that each press
  // records one failure rather than one per note.
  for (int press = 1; press <= 2; ++press) {
    fixture.press();
    EXPECT_EQ(fixture.picker(), nullptr);
    QMessageBox* alert = fixture.alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "Unable to Export Markdown");
    EXPECT_EQ(alert->text(), "Unable to Export Markdown");
    EXPECT_EQ(alert->informativeText(), "This note contains content this version of Pallimer cannot export.");
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_GE(alert->width(), toolkit::kAlertWidth);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), "OK");
    EXPECT_EQ(fixture.exportFailures(), press);
    // Checked while the alert is still open: the button must not look pressed behind it.
    EXPECT_FALSE(fixture.button->isDown());
    alert->buttons().front()->click();
    settleWidgets();
    EXPECT_EQ(fixture.alert(), nullptr);
  }
  EXPECT_TRUE(fixture.exportDestinations().empty());
}

TEST(MarkdownShareButton, PressOpensTheMenuUnderTheButtonWithSaveFirst) {
  ShareFixture fixture;
  fixture.press();
  QMenu* menu = fixture.picker();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  // The top of the menu lines up with the bottom edge of the button, compared in screen
  // coordinates.
  EXPECT_EQ(menu->pos().y(), fixture.button->mapToGlobal(QPoint(0, fixture.button->height())).y());
  const QList<QAction*> items = menu->actions();
  // The other tests choose items by index, so the number and order of items are fixed here.
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), QString::fromUtf8("Save as Markdown\u2026"));
  EXPECT_FALSE(items[0]->icon().isNull());
  EXPECT_EQ(items[1]->text(), "Copy Markdown");
  EXPECT_EQ(fixture.chooser->calls, 0);

  // Closing without a choice ends the share silently and lets the button up.
  menu->hide();
  settleWidgets();
  EXPECT_EQ(fixture.picker(), nullptr);
  EXPECT_FALSE(fixture.button->isDown());
  EXPECT_TRUE(fixture.exportDestinations().empty());
  EXPECT_EQ(fixture.exportFailures(), 0);
  EXPECT_EQ(fixture.alert(), nullptr);
}

TEST(MarkdownShareButton, SaveWritesExactlyTheExportAndRecordsSave) {
  ShareFixture fixture;
  const document::NoteMarkdownExport expected = fixture.expectedExport();
  fixture.press();
  fixture.choose(0);
  ASSERT_EQ(fixture.chooser->calls, 1);
  EXPECT_EQ(fixture.chooser->window, &fixture.window);
  EXPECT_EQ(fixture.chooser->suggestedName, QString::fromStdString(expected.filename));
  // The colon and the slash of "Plan: Q3 / Q4" each become a hyphen, and two hyphens separate the
  // title from the rest of the name.
  EXPECT_TRUE(fixture.chooser->suggestedName.startsWith("Plan- Q3 - Q4--"));

  QTemporaryDir folder;
  const QString path = folder.filePath(fixture.chooser->suggestedName);
  fixture.chooser->answer(path);
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll().toStdString(), expected.document.markdown);
  // A document the user keeps, not a private file of the application.
  struct stat status{};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // read for all others.
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  // Hidden entries are listed too, so a temporary file left beside the saved one would be counted.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
  EXPECT_EQ(fixture.exportDestinations(), std::vector<std::string>{"save"});
  EXPECT_EQ(fixture.exportFailures(), 0);
  EXPECT_EQ(fixture.alert(), nullptr);
}

TEST(MarkdownShareButton, CopyPutsTheMarkdownOnTheClipboardAndRecordsOther) {
  ShareFixture fixture;
  const document::NoteMarkdownExport expected = fixture.expectedExport();
  // A known earlier content, so the check below cannot pass on text left by another test.
  QGuiApplication::clipboard()->setText("before");
  fixture.press();
  fixture.choose(1);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected.document.markdown);
  EXPECT_EQ(fixture.exportDestinations(), std::vector<std::string>{"other"});
  EXPECT_EQ(fixture.chooser->calls, 0);
  EXPECT_EQ(fixture.picker(), nullptr);
}

TEST(MarkdownShareButton, CancellingTheSaveDialogRecordsNothing) {
  ShareFixture fixture;
  fixture.press();
  fixture.choose(0);
  // An answer without a path stands for cancelling, which counts neither as an export nor as a
  // failure.
  fixture.chooser->answer(std::nullopt);
  settleWidgets();
  EXPECT_TRUE(fixture.exportDestinations().empty());
  EXPECT_EQ(fixture.exportFailures(), 0);
  EXPECT_EQ(fixture.alert(), nullptr);
  EXPECT_EQ(fixture.picker(), nullptr);
}

TEST(MarkdownShareButton, FailedWriteShowsTheAlertAndOneErrorPerShare) {
  struct Case {
    const char* name;
    // Returns the path to save to, inside `folder`.
    std::function<QString(const QString& folder)> target;
  };
  const std::vector<Case> cases = {
      {"a read-only folder",
       [](const QString& folder) {
         ::chmod(QFile::encodeName(folder).constData(), 0500);
         return folder + "/note.md";
       }},
      {"a folder that is not there", [](const QString& folder) { return folder + "/missing/note.md"; }},
      {"an existing folder under the chosen name",
       [](const QString& folder) {
         // A folder already holds the chosen name, so a file cannot take its place.
         QDir(folder).mkdir("note.md");
         return folder + "/note.md";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "a read-only folder" && ::geteuid() == 0) continue;  // permissions do not stop root
    ShareFixture fixture;
    QTemporaryDir folder;
    // The target function also prepares the folder, so it has to run before the listing that the
    // end state is compared with.
    const QString path = c.target(folder.path());
    const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // Sharing twice shows that a failure does not block the next attempt and that each one adds a
    // single error.
    for (int share = 1; share <= 2; ++share) {
      fixture.press();
      fixture.choose(0);
      fixture.chooser->answer(path);
      QMessageBox* alert = fixture.alert();
      ASSERT_NE(alert, nullptr);
      EXPECT_EQ(alert->windowTitle(), "Unable to Export Markdown");
      EXPECT_FALSE(alert->informativeText().isEmpty());
      EXPECT_EQ(fixture.exportFailures(), share);
      alert->buttons().front()->click();
      settleWidgets();
    }
    EXPECT_TRUE(fixture.exportDestinations().empty());
    // A failed save must leave the folder as it was, with no partial or temporary file.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    ::chmod(QFile::encodeName(folder.path()).constData(), 0700);
  }
}

TEST(MarkdownSaveLocationChooser, FileDialogIsAWindowModalMarkdownSaveDialog) {
  QTemporaryDir folder;
  const QString name = QStringLiteral("Plan--e621e1f8-c36c-495a-93fc-0c247a3e6e5f.md");
  struct Case {
    const char* name;
    std::function<void(QFileDialog&)> close;
    std::optional<QString> expected;
  };
  // Each case ends the dialog in a different way and names the one answer it must produce; closing
  // the owning window counts as cancelling.
  const std::vector<Case> cases = {
      {"cancelled", [](QFileDialog& dialog) { dialog.reject(); }, std::nullopt},
      {"accepted",
       [&](QFileDialog& dialog) {
         dialog.setDirectory(folder.path());
         dialog.selectFile(name);
         // QFileDialog makes accept() protected, while QDialog has it public. The call is virtual,
         // so the file dialog's own version still runs.
         static_cast<QDialog&>(dialog).accept();
       },
       folder.filePath(name)},
      {"its window closed under it", [](QFileDialog& dialog) { delete dialog.parentWidget(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Allocated by hand because one case deletes the window itself; the other cases delete it at
    // the end of the loop.
    auto* window = new QWidget;
    window->show();
    std::vector<std::optional<QString>> answers;
    // The call returns with the dialog still open, and the test keeps no hold on the chooser, so
    // the dialog has to deliver its answer without help from here.
    fileDialogSaveLocationChooser()->choose(*window, name, [&](std::optional<QString> path) { answers.push_back(path); });
    auto* dialog = window->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->mimeTypeFilters(), QStringList{"text/markdown"});
    EXPECT_EQ(dialog->defaultSuffix(), "md");
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), name);

    c.close(*dialog);
    settleWidgets();
    // Comparing the whole list catches a missing answer as well as a second one, for instance from
    // both the dialog's closing and its destruction.
    EXPECT_EQ(answers, std::vector<std::optional<QString>>{c.expected});
    if (std::string_view(c.name) != "its window closed under it") delete window;
  }
}

// A home of the test's own with a documents folder, the process working somewhere else.
class PrivateHome {
 public:
  // The old values are read in the initializer list, before the body changes the environment and
  // the working folder.
  PrivateHome() : savedHome_(qgetenv("HOME")), savedConfig_(qgetenv("XDG_CONFIG_HOME")), savedWorking_(QDir::currentPath()) {
    for (const char* name : {"Documents", "Exports", "Working", "config"}) QDir(home_.path()).mkpath(QString::fromLatin1(name));
    qputenv("HOME", QFile::encodeName(home_.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder("config")));  // no user-dirs.dirs: Documents under HOME
    // With the working folder apart from the documents folder, a dialog that merely opened in the
    // current directory would fail the test.
    QDir::setCurrent(folder("Working"));
  }
  ~PrivateHome() {
    // Leaves the temporary home first; its folder is removed after this body, when the members are
    // destroyed.
    QDir::setCurrent(savedWorking_);
    qputenv("HOME", savedHome_);
    // A null value means the variable was not set at all, which differs from set but empty, so it
    // is removed again.
    if (savedConfig_.isNull()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", savedConfig_);
  }
  QString folder(const char* name) const { return QDir(home_.path()).filePath(QString::fromLatin1(name)); }

 private:
  QTemporaryDir home_;
  QByteArray savedHome_;
  QByteArray savedConfig_;
  QString savedWorking_;
};

TEST(MarkdownSaveLocationChooser, OpensInTheDocumentsFolderThenWhereTheLastFileWasSaved) {
  PrivateHome home;
  // Confirms that Qt resolves the documents folder from the temporary home; without that, the
  // checks below would say nothing.
  ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), home.folder("Documents"));
  const QString name = QStringLiteral("Plan--e621e1f8-c36c-495a-93fc-0c247a3e6e5f.md");
  auto chooser = fileDialogSaveLocationChooser();
  QWidget window;
  window.show();
  std::vector<std::optional<QString>> answers;
  // Finds the first file dialog under the window, so an earlier one must be closed and deleted
  // before this is called again.
  const auto openDialog = [&] {
    chooser->choose(window, name, [&](std::optional<QString> path) { answers.push_back(path); });
    return window.findChild<QFileDialog*>();
  };

  QFileDialog* first = openDialog();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->directory().absolutePath(), home.folder("Documents"));
  EXPECT_EQ(QFileInfo(first->selectedFiles().value(0)).absolutePath(), home.folder("Documents"));
  // The folder is set before the file, because a bare name is resolved against the dialog's
  // current folder.
  first->setDirectory(home.folder("Exports"));
  first->selectFile(name);
  static_cast<QDialog*>(first)->accept();
  settleWidgets();
  ASSERT_EQ(answers, std::vector<std::optional<QString>>{QDir(home.folder("Exports")).filePath(name)});

  QFileDialog* second = openDialog();
  ASSERT_NE(second, nullptr);
  // The folder of the accepted file now takes precedence over the documents folder.
  EXPECT_EQ(second->directory().absolutePath(), home.folder("Exports"));
  second->reject();
  settleWidgets();
}

}  // namespace
}  // namespace pallimer
