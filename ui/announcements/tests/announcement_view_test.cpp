// The sheet's content: its fixed frame, what it shows for each item and which action each button
// and key reaches.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "ui/announcements/announcement_view.h"
#include "ui/announcements/tests/announcement_items.h"
#include "ui/toolkit/colors.h"

namespace pallimer {
namespace {

using testing::releaseNotesItem;

// Owns a view and records what its two callbacks report. The callbacks capture `this`, so the
// struct must stay where it was built.
struct ViewUnderTest {
  explicit ViewUnderTest(const Announcement& item)
      : view(item, [this] { ++dismissals; }, [this](const QUrl& url) { opened.push_back(url); }) {}

  // Null when the view has no such button, which is how the tests recognise a missing call to
  // action.
  QPushButton* button(const char* name) { return view.findChild<QPushButton*>(QString::fromLatin1(name)); }
  // The labels of the scrolling part, top to bottom.
  std::vector<QLabel*> itemLabels() {
    QWidget* content = view.findChild<QScrollArea*>()->widget();
    std::vector<QLabel*> labels;
    for (QLabel* label : content->findChildren<QLabel*>()) labels.push_back(label);
    // findChildren() follows the object tree, not the screen, so the labels are sorted by
    // position. Positions come from the layout, so a test that has to tell the labels apart shows
    // the view first.
    std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    return labels;
  }
  // Key presses and shortcuts need an active window, so this waits until the view is one. A failed
  // ASSERT returns from this helper only.
  void showActive() {
    view.show();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  }

  // Declared before `view`, so that both records exist before the callbacks are handed over and
  // outlive the view.
  int dismissals = 0;
  std::vector<QUrl> opened;
  AnnouncementView view;
};

TEST(AnnouncementViewTest, KeepsItsFrameWhenALongBodyScrolls) {
  Announcement item = releaseNotesItem();
  // 200 copies of a 57-character sentence make about 11,400 characters, far more than the fixed
  // frame can show at once.
  for (int i = 0; i < 200; ++i) item.body += "A line of the release notes that wraps across the sheet. ";
  ViewUnderTest sheet(item);
  sheet.showActive();

  EXPECT_EQ(sheet.view.size(), QSize(500, 520));
  EXPECT_EQ(sheet.view.objectName(), "announcement-content");
  EXPECT_EQ(sheet.view.palette().color(QPalette::Window), toolkit::notePage());
  EXPECT_TRUE(sheet.view.autoFillBackground());
  auto* area = sheet.view.findChild<QScrollArea*>();
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the body scrolls instead of growing the sheet";
  EXPECT_TRUE(area->verticalScrollBar()->isVisible());
  for (const char* name : {"announcement-cta", "announcement-done"}) {
    QPushButton* button = sheet.button(name);
    ASSERT_NE(button, nullptr) << name;
    // mapTo() turns the button's own origin into the view's coordinates, so the rectangle can be
    // compared with the view's rect() however deeply the button is nested.
    const QRect shown(button->mapTo(&sheet.view, QPoint(0, 0)), button->size());
    EXPECT_TRUE(sheet.view.rect().contains(shown)) << name << " stays inside the fixed frame";
  }
}

// The release notes fill the sheet's width inside its 24-pixel padding: the title on one line, the
// body wrapped at that width, not in a narrow column at the left.
TEST(AnnouncementViewTest, TheTextsFillTheWidthOfTheSheet) {
  Announcement item = releaseNotesItem();
  // Has to be a bundled symbol: an unknown name yields no symbol label, and the positions below
  // are measured from it.
  item.symbol = "sparkles";
  item.title = "Welcome to Pallimer 0.1";
  item.body = "Your whole library lives in one versioned file. Notes save as you type and are committed on their "
              "own, when you leave the application and at every quit.";
  ViewUnderTest sheet(item);
  sheet.showActive();

  // The padding is taken off on both sides: 500 - 48 leaves a column of 452 pixels.
  const int column = AnnouncementView::kWidth - 2 * 24;
  auto* title = sheet.view.findChild<QLabel*>(QStringLiteral("announcement-title"));
  auto* body = sheet.view.findChild<QLabel*>(QStringLiteral("announcement-body"));
  auto* symbol = sheet.view.findChild<QLabel*>(QStringLiteral("announcement-symbol"));
  ASSERT_NE(title, nullptr);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(symbol, nullptr);
  for (QLabel* label : {title, body}) {
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->width(), column);
    EXPECT_EQ(label->mapTo(&sheet.view, QPoint(0, 0)).x(), 24);
    // heightForWidth() gives the height the wrapped text needs at this width; a smaller label
    // would cut off its last lines.
    EXPECT_GE(label->height(), label->heightForWidth(column)) << "the whole text shows";
  }
  // Equality, where the loop asked only for enough height: spare room must not stretch the title
  // and push the body down.
  EXPECT_EQ(title->height(), title->heightForWidth(column));
  EXPECT_LT(title->height(), 2 * title->fontMetrics().lineSpacing()) << "the title on one line";
  EXPECT_EQ(symbol->mapTo(&sheet.view, QPoint(0, 0)), QPoint(24, 24));
  // The texts start at the top, 20 pixels apart, whatever room is left below them.
  EXPECT_EQ(title->y(), symbol->geometry().bottom() + 1 + 20);
  // QRect::bottom() is the last row inside the rectangle, so the + 1 leads to the first row below
  // it. A title at y 60 and 20 high has bottom 79, and the body starts at 79 + 1 + 20 = 100.
  EXPECT_EQ(body->y(), title->geometry().bottom() + 1 + 20);
}

TEST(AnnouncementViewTest, ShowsTheSymbolFirstOnlyWhenItIsBundled) {
  struct Case {
    const char* name;
    std::optional<std::string> symbol;
    bool symbolShown;
  };
  // An unknown name is treated like an absent one: the sheet leaves the symbol out and shows no
  // empty space or placeholder label for it.
  const Case cases[] = {
      {"bundled", "note.text", true},
      {"absent", std::nullopt, false},
      {"unknown", "sparkles.rectangle.stack", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Announcement item = releaseNotesItem();
    item.symbol = c.symbol;
    ViewUnderTest sheet(item);
    sheet.view.show();
    const std::vector<QLabel*> labels = sheet.itemLabels();
    ASSERT_EQ(labels.size(), c.symbolShown ? 3u : 2u);
    if (c.symbolShown) {
      EXPECT_FALSE(labels[0]->pixmap().isNull());
      // The symbol is decoration, so assistive technology is told to pass over it.
      EXPECT_TRUE(QAccessible::queryAccessibleInterface(labels[0])->state().invisible);
    }
    // The title is the last label but one in both layouts: index 1 of three with a symbol, index 0
    // of two without.
    QLabel* title = labels[labels.size() - 2];
    EXPECT_EQ(title->text(), "What's new in 1.3");
    EXPECT_TRUE(title->font().bold());
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(title);
    // The heading role lets a screen reader announce and jump to the title; a plain label would be
    // read as ordinary text.
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), "What's new in 1.3");
    EXPECT_EQ(labels.back()->text(), "Faster search.");
  }
}

TEST(AnnouncementViewTest, ShowsFeedTextAsPlainText) {
  Announcement item = releaseNotesItem();
  item.title = "<b>Bold</b> & <a href=\"https://x.example\">link</a>";
  ViewUnderTest sheet(item);
  const std::vector<QLabel*> labels = sheet.itemLabels();
  // QLabel's default format guesses from the content and would render these tags, so both labels
  // must be set to plain text.
  EXPECT_EQ(labels.front()->textFormat(), Qt::PlainText);
  EXPECT_EQ(labels.back()->textFormat(), Qt::PlainText);
}

TEST(AnnouncementViewTest, OffersTheCallToActionOnlyForAnAcceptedLink) {
  struct Case {
    const char* name;
    std::optional<Announcement::CTA> cta;
    std::optional<QUrl> opens;
  };
  // `opens` is the URL the button must hand over, or none when no button may appear. The refused
  // links are a non-https scheme, a script and an address carrying a user name and password.
  const Case cases[] = {
      {"https", Announcement::CTA{"Read & more", "https://pallimer.example/notes"},
       QUrl("https://pallimer.example/notes")},
      {"upper-case scheme", Announcement::CTA{"Read & more", "HTTPS://pallimer.example/a"},
       Announcement::httpsURL("HTTPS://pallimer.example/a")},
      {"plain http", Announcement::CTA{"Read & more", "http://pallimer.example/notes"}, std::nullopt},
      {"script", Announcement::CTA{"Read & more", "javascript:alert(1)"}, std::nullopt},
      {"with a password", Announcement::CTA{"Read & more", "https://me:pw@pallimer.example/"}, std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewUnderTest sheet(releaseNotesItem(c.cta));
    QPushButton* cta = sheet.button("announcement-cta");
    QPushButton* done = sheet.button("announcement-done");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(), "Done");
    // A refused link removes the button altogether instead of disabling it, while Done stays, so
    // the sheet can still be closed.
    if (!c.opens) {
      EXPECT_EQ(cta, nullptr);
      continue;
    }
    ASSERT_NE(cta, nullptr);
    EXPECT_EQ(cta->text(), "Read && more") << "the label is shown verbatim, not as a mnemonic";
    // Being the default button, it answers Return in a dialog. The empty shortcut below confirms
    // that the ampersand in the label did not become an Alt key combination.
    EXPECT_TRUE(cta->isDefault());
    EXPECT_TRUE(cta->shortcut().isEmpty());
    cta->click();
    EXPECT_EQ(sheet.opened, std::vector<QUrl>{*c.opens});
    // The view only passes the link on; the call to action is not also counted as a dismissal,
    // which would report two responses for one click.
    EXPECT_EQ(sheet.dismissals, 0);
  }
}

TEST(AnnouncementViewTest, DoneAndEscapeDismiss) {
  ViewUnderTest sheet(releaseNotesItem());
  sheet.showActive();
  // click() runs the callback at once, so the count can be read on the next line, while the Escape
  // key below has to be waited for.
  sheet.button("announcement-done")->click();
  EXPECT_EQ(sheet.dismissals, 1);
  QTest::keyClick(&sheet.view, Qt::Key_Escape);
  // A shortcut clicks its button after a short animation.
  EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.dismissals == 2; }));
  EXPECT_TRUE(sheet.opened.empty());
}

}  // namespace
}  // namespace pallimer
