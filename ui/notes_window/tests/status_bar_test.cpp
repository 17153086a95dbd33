/*
 * Checks how a note's words and characters are counted and how the status bar shows them beside
 * the store's error. TextCounts::of counts a whole string at once, and a table of cases fixes its
 * rules. NoteTextCounter keeps what it counted between calls, so its tests edit one document and
 * compare each result with a count of the whole plain text; two of them also read its running
 * totals to show how little an edit recounts.
 */
#include <gtest/gtest.h>

#include "document/fresh_uuid.h"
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
  // Each pair is words, then characters. Hyphens and dashes do not part words, so the third text
  // has 2 words and 10 + 1 + 3 = 14 characters. Separators are characters too, so a blank text has
  // 0 words but 5 characters.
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

document::SemanticDocument blocksOf(const std::vector<std::string>& texts) {
  std::vector<document::SemanticContainer> containers;
  for (const std::string& text : texts) {
    // Two runs, so that a block's text is its runs joined.
    const std::size_t half = text.size() / 2;
    // The cut falls at a byte, not at a character: the four bytes of the emoji used below go two
    // to each run, so the runs must be joined before the text is decoded. An empty text still gets
    // two runs, so the edits can index both.
    containers.push_back({freshUuid(), document::SemanticBlockKind::text, std::nullopt,
                          {{freshUuid(), text.substr(0, half), {}}, {freshUuid(), text.substr(half), {}}}});
  }
  return document::SemanticDocument(std::move(containers));
}

TextCounts wholeTextCounts(const document::SemanticDocument& document) {
  return TextCounts::of(QString::fromStdString(document.plainText()));
}

// Counted block by block, a note counts as its whole plain text, through a series of edits.
TEST(NoteTextCounter, CountsAsTheWholeTextThroughEdits) {
  // The hard cases sit where blocks meet: a carriage return that ends a block forms one character
  // with the line feed after it, so adding up blocks counted alone would give one too many.
  document::SemanticDocument document = blocksOf({"a\r", "b c", "", "\u0301d", "e\r", "\r", " f ", "\xF0\x9F\x91\x8B"});
  struct Edit {
    const char* what;
    std::function<void(document::SemanticDocument&)> apply;
  };
  // The edits build on each other, so their order fixes what an index means: the insertion turns 8
  // blocks into 9, and removing the first six leaves three.
  const std::vector<Edit> edits = {
      {"as made", [](document::SemanticDocument&) {}},
      {"a word typed", [](document::SemanticDocument& d) { d.containers[1].runs[1].text += " typed"; }},
      {"a carriage return ends a block", [](document::SemanticDocument& d) { d.containers[2].runs[0].text = "g\r"; }},
      {"a carriage return taken away", [](document::SemanticDocument& d) { d.containers[0].runs[1].text = "x"; }},
      {"text moved between runs", [](document::SemanticDocument& d) {
         d.containers[1].runs[0].text += d.containers[1].runs[1].text;
         d.containers[1].runs[1].text.clear();
       }},
      {"a block inserted", [](document::SemanticDocument& d) {
         d.containers.insert(d.containers.begin() + 3, blocksOf({"new block"}).containers[0]);
       }},
      {"blocks removed", [](document::SemanticDocument& d) { d.containers.erase(d.containers.begin(), d.containers.begin() + 6); }},
      {"all removed", [](document::SemanticDocument& d) { d.containers.clear(); }},
  };
  // One counter serves all the edits; a new one for each would have no earlier counts to reuse
  // wrongly.
  NoteTextCounter counter;
  for (const Edit& edit : edits) {
    edit.apply(document);
    EXPECT_EQ(counter.count(document), wholeTextCounts(document)) << edit.what;
  }
}

TEST(NoteTextCounter, AKeystrokeRecountsOnlyItsBlock) {
  std::vector<std::string> texts;
  for (int i = 0; i < 10'000; ++i) texts.push_back("Block " + std::to_string(i) + " of a long note");
  document::SemanticDocument document = blocksOf(texts);
  NoteTextCounter counter;
  EXPECT_EQ(counter.count(document), wholeTextCounts(document));
  // A running total: the first count covers the whole note, and one changed block among 10,000 may
  // then add only one.
  const std::int64_t counted = counter.blocksCounted();
  document.containers[5'000].runs[0].text += "x";
  EXPECT_EQ(counter.count(document), wholeTextCounts(document));
  EXPECT_EQ(counter.blocksCounted(), counted + 1);
}

// A paragraph of a thousand lines, as a paste leaves it: an edit recounts the lines it changed, and
// the counts stay those of the whole text, carriage returns before line feeds included.
TEST(NoteTextCounter, AnEditInALongParagraphRecountsOnlyItsLines) {
  std::string text;
  for (int i = 0; i < 1'000; ++i) text += (i == 0 ? "" : "\n") + std::string(i % 7 == 0 ? "line \r" : "line ") + std::to_string(i);
  document::SemanticDocument document = blocksOf({text});
  std::string& shown = document.containers[0].runs[0].text;
  // Gives the offset where a line starts by stepping past that many line feeds, so lineAt(n) - 1
  // is the line feed that ends the line before. It searches anew at each call because the edits
  // shift the offsets.
  const auto lineAt = [&](int line) {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) at = shown.find('\n', at) + 1;
    return at;
  };
  struct Edit {
    const char* what;
    std::function<void()> apply;
    std::int64_t recounted;
  };
  const std::vector<Edit> edits = {
      {"a letter typed", [&] { shown.insert(lineAt(500) + 2, "x"); }, 1},
      {"a line broken", [&] { shown.insert(lineAt(200) + 3, "\n"); }, 2},
      {"lines joined", [&] { shown.erase(lineAt(10), lineAt(20) - lineAt(10)); }, 1},
      {"a carriage return taken away", [&] { shown.erase(shown.find('\r', lineAt(300)), 1); }, 1},
      {"a carriage return ends a line", [&] { shown.insert(lineAt(401) - 1, "\r"); }, 1},
      {"text at the start", [&] { shown.insert(0, "First "); }, 1},
      {"text at the end", [&] { shown += " last"; }, 1},
      {"a line feed at a line's end", [&] { shown.insert(lineAt(600) - 1, "\n"); }, 2},
      {"the last line taken away", [&] { shown.erase(shown.rfind('\n')); }, 1},
  };
  NoteTextCounter counter;
  // This first count goes through the whole paragraph, so it has to come before the totals are
  // compared.
  EXPECT_EQ(counter.count(document), wholeTextCounts(document));
  for (const Edit& edit : edits) {
    const std::int64_t counted = counter.linesCounted();
    edit.apply();
    EXPECT_EQ(counter.count(document), wholeTextCounts(document)) << edit.what;
    EXPECT_EQ(counter.linesCounted() - counted, edit.recounted) << edit.what;
  }
}

std::vector<document::Note> twoBlockNote() {
  auto note = noteAt("ab", 1, 1);
  // The second block starts as a copy of the first, so its block id and its run id are both
  // replaced to stay distinct within the note.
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
  // The two blocks hold 4 characters, and the break between them is the fifth.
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
  fixture.store->setError("Could not save", ErrorOwner::content());
  EXPECT_EQ(bar.errorText(), "Could not save");
  EXPECT_EQ(bar.errorLabel().palette().color(QPalette::WindowText), toolkit::errorText());
  // The test leaves the error set: publishing the issue must empty the label by itself.
  fixture.store->recovery().setLibraryRecoveryIssue(LibraryRecoveryIssue{});
  EXPECT_EQ(bar.errorText(), "");
}

TEST(StatusBar, ALongErrorIsCutToOneLineAtItsEnd) {
  StoreFixture fixture;
  StatusBar bar(*fixture.store);
  bar.setNote(noteAt("x", 1, 1));
  showActive(bar, {500, 30});
  // 400 letters without a space offer no place to wrap, so the 416 characters have to be cut to
  // fit the width.
  const std::string message = "Could not save: " + std::string(400, 'w');
  fixture.store->setError(message, ErrorOwner::content());
  const QString shown = bar.errorLabel().shownText();
  EXPECT_LT(shown.size(), 100);
  EXPECT_TRUE(shown.startsWith("Could not"));
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_LE(bar.errorLabel().height(), bar.errorLabel().fontMetrics().height() + 1);
}

}  // namespace
}  // namespace pallimer
