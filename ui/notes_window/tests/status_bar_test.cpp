#include <gtest/gtest.h>

#include "ui/notes_window/status_bar.h"
#include "ui/notes_window/tests/window_fixture.h"
#include "ui/notes_window/text_counts.h"
#include "ui/toolkit/colors.h"

namespace pallimer {
namespace {

using testing::noteAt;
using testing::showActive;
using testing::StoreFixture;

TEST(TextCounts, WordsAndCharactersOverGraphemeClusters) {
  struct Case {
    const char* what;
    QString text;
    TextCounts expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", {0, 0}},
      {"two blocks", "ab\ncd", {2, 5}},
      {"apostrophe", "don't", {1, 5}},
      {"hyphen and dash", "well-known a\u2014b", {2, 14}},
      {"no-break space separates", "a\u00A0b", {2, 3}},
      {"flag", "\U0001F1E9\U0001F1EA", {1, 1}},
      {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", {1, 1}},
      {"skin tone", "\U0001F44B\U0001F3FD hi", {2, 4}},
      {"blank", " \n\t\u2029 ", {0, 5}},
      {"carriage return and line feed count once", "a\r\nb", {2, 3}},
      {"runs of separators count once", "  a   b  ", {2, 9}},
      {"combining mark", "e\u0301t\u00E9", {1, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(TextCounts::of(c.text), c.expected) << c.what;
}

std::vector<document::Note> twoBlockNote() {
  auto note = noteAt("ab", 1, 1);
  auto second = note.document.containers[0];
  second.id = document::Uuid(document::Uuid::Bytes{9});
  second.runs[0].id = document::Uuid(document::Uuid::Bytes{10});
  second.runs[0].text = "cd";
  note.document.containers.push_back(second);
  return {note};
}

TEST(StatusBar, CountsInflectWordsButNeverCharacters) {
  StoreFixture fixture;
  StatusBar bar(*fixture.store);
  bar.setNote(twoBlockNote()[0]);
  EXPECT_EQ(bar.wordText(), "2 words");
  EXPECT_EQ(bar.characterText(), "5 characters");
  bar.setNote(noteAt("\U0001F1E9\U0001F1EA", 2, 2));
  EXPECT_EQ(bar.wordText(), "1 word");
  EXPECT_EQ(bar.characterText(), "1 characters");
  bar.setNote(noteAt("", 3, 3));
  EXPECT_EQ(bar.wordText(), "0 words");
  EXPECT_EQ(bar.characterText(), "0 characters");
  EXPECT_FALSE(bar.dateText().isEmpty());
}

TEST(StatusBar, TheErrorShowsInRedUnlessARecoveryIssueIsPublished) {
  StoreFixture fixture;
  StatusBar bar(*fixture.store);
  bar.setNote(noteAt("x", 1, 1));
  showActive(bar, {700, 30});
  EXPECT_EQ(bar.errorText(), "");
  NoteStoreTestAccess::setError(*fixture.store, "Could not save", ErrorOwner::content());
  EXPECT_EQ(bar.errorText(), "Could not save");
  EXPECT_EQ(bar.errorLabel().palette().color(QPalette::WindowText), toolkit::errorText());
  NoteStoreTestAccess::publishIssue(*fixture.store, LibraryRecoveryIssue{});
  EXPECT_EQ(bar.errorText(), "");
}

TEST(StatusBar, ALongErrorIsCutToOneLineAtItsEnd) {
  StoreFixture fixture;
  StatusBar bar(*fixture.store);
  bar.setNote(noteAt("x", 1, 1));
  showActive(bar, {500, 30});
  const std::string message = "Could not save: " + std::string(400, 'w');
  NoteStoreTestAccess::setError(*fixture.store, message, ErrorOwner::content());
  const QString shown = bar.errorLabel().shownText();
  EXPECT_LT(shown.size(), 100);
  EXPECT_TRUE(shown.startsWith("Could not"));
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_LE(bar.errorLabel().height(), bar.errorLabel().fontMetrics().height() + 1);
}

}  // namespace
}  // namespace pallimer
