// Block commands, typing groups, undo and redo, and the size of undo records.
#include <gtest/gtest.h>

#include "block_edit_model.h"
#include "document_fixtures.h"

namespace blockediting {
namespace {

using namespace blockediting::testing;
using K = SemanticBlockKind;

// Types each letter as a grouped replacement of its own: "xyz" at 2 goes in at 2, 3 and 4. A
// refused letter fails the test but ends only this helper, not its caller.
void typeLetters(BlockEditModel& model, std::int64_t at, std::u16string_view letters) {
  for (char16_t letter : letters) {
    ASSERT_TRUE(model.replace(TextRange::caret(at), std::u16string(1, letter), true));
    ++at;
  }
}

// Three grouped letters share one record, so a single undo returns to "ab" with the caret at 2,
// where it stood before the first letter, and a single redo puts it behind the last, at 2 + 3 = 5.
TEST(BlockEditHistory, ThreeTypedLettersUndoAndRedoAsOne) {
  BlockEditModel model = modelOf({text("ab")});
  const SemanticDocument original = model.document();
  model.setSelection(TextRange::caret(2));
  typeLetters(model, 2, u"xyz");
  EXPECT_EQ(model.undoRecords().size(), 1u);
  const SemanticDocument typed = model.document();

  const auto undone = model.undo();
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->document, original);
  EXPECT_EQ(undone->selection, TextRange::caret(2));
  EXPECT_TRUE(model.undoRecords().empty());

  const auto redone = model.redo();
  ASSERT_TRUE(redone);
  EXPECT_EQ(redone->document, typed);
  EXPECT_EQ(texts(redone->document), std::vector<std::string>{"abxyz"});
  EXPECT_EQ(redone->selection, TextRange::caret(5));
}

// The change returned for the second letter describes only that step, from "abx" with the caret at
// 3, while the record on the stack has grown to cover both letters, from "ab" with the caret at 2
// to "abxy".
TEST(BlockEditHistory, GroupedEditReturnsItsOwnRecordWhileTheStackHoldsTheGroup) {
  BlockEditModel model = modelOf({text("ab")});
  model.setSelection(TextRange::caret(2));
  ASSERT_TRUE(model.replace(TextRange::caret(2), u"x", true));
  const auto second = model.replace(TextRange::caret(3), u"y", true);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->undoRecord.selectionBefore, TextRange::caret(3));
  EXPECT_EQ(second->undoRecord.removed[0].plainText(), "abx");
  EXPECT_EQ(model.undoRecords().back().selectionBefore, TextRange::caret(2));
  EXPECT_EQ(model.undoRecords().back().removed[0].plainText(), "ab");
  EXPECT_EQ(model.undoRecords().back().inserted[0].plainText(), "abxy");
}

// Each case types into "ab" and counts the undo records. Letters in a row share one. A caret move
// or `endGroup` only parts two letters, giving 2, while a line feed or an ungrouped replacement is
// a record of its own and keeps the next letter out too, giving 3.
TEST(BlockEditHistory, WhatStartsANewRecord) {
  enum class Step { typeGrouped, typeUngrouped, moveCaret, endGroup };
  struct Action {
    Step step;
    std::int64_t at = 0;
    std::u16string text{};
  };
  const struct {
    const char* name;
    std::vector<Action> actions;
    std::size_t records;
  } cases[] = {
      {"three letters in a row", {{Step::typeGrouped, 2, u"x"}, {Step::typeGrouped, 3, u"y"}, {Step::typeGrouped, 4, u"z"}}, 1},
      {"moving the caret between two letters",
       {{Step::typeGrouped, 0, u"x"}, {Step::moveCaret, 3}, {Step::typeGrouped, 3, u"y"}}, 2},
      {"a line feed, and typing after it",
       {{Step::typeGrouped, 2, u"x"}, {Step::typeGrouped, 3, u"\n"}, {Step::typeGrouped, 4, u"y"}}, 3},
      {"an ungrouped replacement",
       {{Step::typeGrouped, 2, u"x"}, {Step::typeUngrouped, 3, u"y"}, {Step::typeGrouped, 4, u"z"}}, 3},
      {"the coordinator ending the group", {{Step::typeGrouped, 2, u"x"}, {Step::endGroup}, {Step::typeGrouped, 3, u"/"}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockEditModel model = modelOf({text("ab")});
    model.setSelection(TextRange::caret(2));
    for (const Action& action : c.actions) {
      switch (action.step) {
        case Step::typeGrouped:
        case Step::typeUngrouped:
          ASSERT_TRUE(model.replace(TextRange::caret(action.at), action.text, action.step == Step::typeGrouped));
          break;
        case Step::moveCaret:
          model.setSelection(TextRange::caret(action.at));
          break;
        case Step::endGroup:
          model.endTypingGroup();
          break;
      }
    }
    EXPECT_EQ(model.undoRecords().size(), c.records);
  }
}

// Undo also ends the typing group, so the next grouped letter can't join the record that was just
// undone; that letter is a new edit and empties the redo stack.
TEST(BlockEditHistory, AnEditAfterUndoEmptiesRedo) {
  BlockEditModel model = modelOf({text("ab")});
  ASSERT_TRUE(model.replace(TextRange::caret(2), u"x", true));
  ASSERT_TRUE(model.undo());
  EXPECT_EQ(model.redoRecords().size(), 1u);
  EXPECT_FALSE(model.typingGroup());
  ASSERT_TRUE(model.replace(TextRange::caret(0), u"y", true));
  EXPECT_TRUE(model.redoRecords().empty());
  EXPECT_FALSE(model.redo());
}

TEST(BlockEditHistory, UndoAndRedoOnEmptyStacksDoNothing) {
  BlockEditModel model = modelOf({text("ab")});
  EXPECT_FALSE(model.undo());
  EXPECT_FALSE(model.redo());
}

// A record must not grow with the document: one letter among 1000 lines stores one container
// before and one after, and a second letter in the group widens neither side.
TEST(BlockEditHistory, AKeystrokeInALongDocumentRecordsOneContainerEachWay) {
  std::vector<SemanticContainer> containers;
  for (int i = 0; i < 1000; ++i) containers.push_back(i % 3 == 0 ? bullet("item") : text("line"));
  BlockEditModel model = modelOf(containers);
  const SemanticContainer touched = model.document().containers[500];
  const std::int64_t at = 500 * 5 + 2;  // each line is four letters and a line feed
  const auto change = model.replace(TextRange::caret(at), u"x", true);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->undoRecord.index, 500);
  ASSERT_EQ(change->undoRecord.removed.size(), 1u);
  ASSERT_EQ(change->undoRecord.inserted.size(), 1u);
  EXPECT_EQ(change->undoRecord.removed[0], touched);
  EXPECT_EQ(change->undoRecord.inserted[0].plainText(), touched.kind == K::bullet ? "itxem" : "lixne");

  const auto next = model.replace(TextRange::caret(at + 1), u"y", true);
  ASSERT_TRUE(next);
  ASSERT_EQ(model.undoRecords().size(), 1u);
  // The merged record still holds the container from before the first letter, so undo skips the
  // state with only "x" added.
  EXPECT_EQ(model.undoRecords()[0].removed, std::vector<SemanticContainer>{touched});
  EXPECT_EQ(model.undoRecords()[0].inserted.size(), 1u);
}

// A split inside "ab" changes the bullet itself, so one container gives way to two. A line feed at
// its end leaves the bullet equal, the common prefix trims it off, and the record is a pure
// insertion at index 1.
TEST(BlockEditHistory, PatchShapesOfSplitsAndInsertions) {
  BlockEditModel model = modelOf({bullet("ab")});
  const auto split = model.replace(TextRange::caret(1), u"\n", false);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->undoRecord.removed.size(), 1u);
  EXPECT_EQ(split->undoRecord.inserted.size(), 2u);

  BlockEditModel other = modelOf({bullet("ab")});
  const auto appended = other.replace(TextRange::caret(2), u"\n", false);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->undoRecord.index, 1);
  EXPECT_TRUE(appended->undoRecord.removed.empty());
  EXPECT_EQ(appended->undoRecord.inserted.size(), 1u);
}

struct KindCase {
  const char* name;
  std::vector<SemanticContainer> containers;
  K kind;
  TextRange range;
  bool toggle;
  std::optional<std::vector<K>> kinds;  // absent: refused
  // Compared only when not empty, so a case that leaves it out says nothing about checked states.
  std::vector<std::optional<bool>> checked{};
};

// Toggling falls back to text only if every selected line already has the kind: {0, 3} over "a"
// and "b" takes in a heading and a text line, so both become headings. {1, 2} over "ab" and "cd"
// ends at 3, exactly where "cd" begins, so only "ab" becomes a bullet.
TEST(BlockEditSetKind, Table) {
  const std::vector<KindCase> cases{
      {"heading on a heading, toggling, makes text", {heading("a")}, K::heading, {0, 0}, true, std::vector<K>{K::text}},
      {"heading on a heading without toggling does nothing", {heading("a")}, K::heading, {0, 0}, false, std::nullopt},
      {"two lines, one a heading, toggling, makes both headings", {heading("a"), text("b")}, K::heading, {0, 3}, true,
       std::vector<K>{K::heading, K::heading}},
      {"checkbox on a bullet is unchecked", {bullet("a")}, K::checkbox, {0, 0}, false, std::vector<K>{K::checkbox},
       {false}},
      {"text on a bullet between paragraphs joins them", {text("p"), bullet("b"), text("q")}, K::text, {2, 0}, false,
       std::vector<K>{K::text}},
      {"a selection ending at a line's start leaves that line", {text("ab"), text("cd")}, K::bullet, {1, 2}, false,
       std::vector<K>{K::bullet, K::text}},
      {"text on text does nothing, toggle or not", {text("a")}, K::text, {0, 0}, true, std::nullopt},
      {"a range inside a surrogate pair is refused", {text("\xF0\x9F\x98\x80")}, K::heading, {1, 0}, false,
       std::nullopt},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    BlockEditModel model = modelOf(c.containers);
    const auto change = model.setKind(c.kind, c.range, c.toggle);
    if (!c.kinds) {
      EXPECT_FALSE(change);
      EXPECT_TRUE(model.undoRecords().empty());
      continue;
    }
    ASSERT_TRUE(change);
    EXPECT_EQ(kinds(change->document), *c.kinds);
    if (!c.checked.empty()) {
      EXPECT_EQ(checkedStates(change->document), c.checked);
    }
    EXPECT_EQ(change->selection, model.selection());
    EXPECT_EQ(model.undoRecords().size(), 1u);
  }
}

// Offset 2 is the heading's line. Made text, it joins both neighbours into one container under the
// first identifier; made a bullet next, it cuts that container into three, of which only the first
// part keeps the identifier.
TEST(BlockEditSetKind, JoinedParagraphsKeepTheFirstIdentifierAndSplitsGetNewOnes) {
  BlockEditModel model = modelOf({text("p"), heading("h"), text("q")});
  const Uuid first = model.document().containers[0].id;
  const auto joined = model.setKind(K::text, TextRange::caret(2), false);
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->document.containers.size(), 1u);
  EXPECT_EQ(joined->document.containers[0].id, first);
  EXPECT_EQ(joined->document.containers[0].plainText(), "p\nh\nq");

  const auto split = model.setKind(K::bullet, TextRange::caret(2), false);
  ASSERT_TRUE(split);
  EXPECT_EQ(kinds(split->document), (std::vector<K>{K::text, K::bullet, K::text}));
  EXPECT_EQ(split->document.containers[0].id, first);
  EXPECT_NE(split->document.containers[1].id, first);
  EXPECT_NE(split->document.containers[2].id, first);
  EXPECT_NE(split->document.containers[2].id, split->document.containers[1].id);
}

// {3, 3} covers "/he". Removing it and changing the kind make one record, so one undo brings back
// both, with the caret at 6 and not at 3, where the command left it.
TEST(BlockEditSlashCommand, RemovesTheQueryAndSetsTheKindAsOneRecord) {
  BlockEditModel model = modelOf({text("ab /he")});
  model.setSelection(TextRange::caret(6));
  const SemanticDocument original = model.document();
  const auto change = model.applyBlockCommand(K::heading, {3, 3});
  ASSERT_TRUE(change);
  EXPECT_EQ(kinds(change->document), std::vector<K>{K::heading});
  EXPECT_EQ(texts(change->document), std::vector<std::string>{"ab "});
  EXPECT_EQ(change->selection, TextRange::caret(3));
  EXPECT_EQ(model.undoRecords().size(), 1u);

  const auto undone = model.undo();
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->document, original);
  EXPECT_EQ(undone->selection, TextRange::caret(6));
}

TEST(BlockEditSlashCommand, RefusedOverALineFeedAndOnlyRemovesWhenTheKindIsThere) {
  BlockEditModel model = modelOf({text("a/"), text("b")});
  // {1, 2} takes in the "/" and the line feed behind it, but a command has to lie within one line;
  // the next range starts before the text.
  EXPECT_FALSE(model.applyBlockCommand(K::heading, {1, 2}));
  EXPECT_FALSE(model.applyBlockCommand(K::heading, {-1, 1}));

  BlockEditModel bullets = modelOf({bullet("x/")});
  // The line is a bullet already, but removing the "/" is still a change, so the command is not
  // refused as `setKind` without toggling would be.
  const auto change = bullets.applyBlockCommand(K::bullet, {1, 1});
  ASSERT_TRUE(change);
  EXPECT_EQ(kinds(change->document), std::vector<K>{K::bullet});
  EXPECT_EQ(texts(change->document), std::vector<std::string>{"x"});
}

TEST(BlockEditCheckbox, TogglesOnlyCheckboxes) {
  BlockEditModel model = modelOf({text("t"), checkbox("c", false)});
  const Uuid textID = model.document().containers[0].id;
  const Uuid boxID = model.document().containers[1].id;
  EXPECT_FALSE(model.toggleChecked(textID));
  EXPECT_FALSE(model.toggleChecked(randomUuid()));

  const auto on = model.toggleChecked(boxID);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->document.containers[1].checked, true);
  const auto off = model.toggleChecked(boxID);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->document.containers[1].checked, false);
  EXPECT_EQ(model.undoRecords().size(), 2u);
  // Each toggle is its own record, so one undo takes back only the second and the box is checked
  // again.
  EXPECT_EQ(model.undo()->document.containers[1].checked, true);
}

// Deleting backward at a line's start takes one of two paths: a bullet or checkbox first loses
// only its kind and keeps the line feed before it, while a text line after a bullet loses that
// line feed and joins the bullet.
TEST(BlockEditDeleteBackward, AtBlockStarts) {
  {
    SCOPED_TRACE("offset 0 of a text line");
    BlockEditModel model = modelOf({text("a")});
    EXPECT_FALSE(model.deleteBackward(0));
  }
  {
    SCOPED_TRACE("start of a bullet: only the kind goes");
    // Offset 2 is the bullet's start. As text it adjoins "p" and the two become one container; no
    // character goes, so the caret stays at 2.
    BlockEditModel model = modelOf({text("p"), bullet("b")});
    const auto change = model.deleteBackward(2);
    ASSERT_TRUE(change);
    EXPECT_EQ(kinds(change->document), std::vector<K>{K::text});
    EXPECT_EQ(texts(change->document), std::vector<std::string>{"p\nb"});
    EXPECT_EQ(change->selection, TextRange::caret(2));
  }
  {
    SCOPED_TRACE("start of a checked checkbox at offset 0");
    BlockEditModel model = modelOf({checkbox("c", true)});
    const auto change = model.deleteBackward(0);
    ASSERT_TRUE(change);
    EXPECT_EQ(kinds(change->document), std::vector<K>{K::text});
    EXPECT_EQ(checkedStates(change->document), std::vector<std::optional<bool>>{std::nullopt});
  }
  {
    SCOPED_TRACE("start of a text line after a bullet joins the bullet");
    // The line feed at offset 1 goes, so the caret moves from 2 to 1 and the text takes on the
    // bullet's kind and identifier.
    BlockEditModel model = modelOf({bullet("b"), text("t")});
    const Uuid bulletID = model.document().containers[0].id;
    const auto change = model.deleteBackward(2);
    ASSERT_TRUE(change);
    EXPECT_EQ(kinds(change->document), std::vector<K>{K::bullet});
    EXPECT_EQ(texts(change->document), std::vector<std::string>{"bt"});
    EXPECT_EQ(change->document.containers[0].id, bulletID);
    EXPECT_EQ(change->selection, TextRange::caret(1));
  }
  {
    SCOPED_TRACE("outside the text or inside a pair");
    // The emoji takes two UTF-16 units, so 3 lies behind the text, 1 inside the pair and -1 before
    // the start.
    BlockEditModel model = modelOf({text("\xF0\x9F\x98\x80")});
    EXPECT_FALSE(model.deleteBackward(3));
    EXPECT_FALSE(model.deleteBackward(1));
    EXPECT_FALSE(model.deleteBackward(-1));
  }
}

TEST(BlockEditDeleteBackward, RemovesWholeGraphemeClusters) {
  // `text` is UTF-8 and `left` UTF-16. Regional indicators pair up from the start, so of four the
  // last two go and 8 units shrink to 4. The two people and their joiner are one cluster of 2 + 1
  // + 2 = 5 units, which leaves only the "a".
  const struct {
    const char* name;
    std::string text;
    std::u16string left;
  } cases[] = {
      {"surrogate pair", "a\xF0\x9F\x98\x80", u"a"},
      {"two flags", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", u"\U0001F1EB\U0001F1F7"},
      {"letter with a combining mark that has no composed form", "aq\xCC\x81", u"a"},
      {"family joined by zero-width joiners", "a\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", u"a"},
      {"skin tone", "a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", u"a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockEditModel model = modelOf({text(c.text)});
    const auto end = static_cast<std::int64_t>(plainText(model.document()).size());
    const auto change = model.deleteBackward(end);
    ASSERT_TRUE(change);
    EXPECT_EQ(plainText(change->document), c.left);
    EXPECT_EQ(change->selection, TextRange::caret(static_cast<std::int64_t>(c.left.size())));
  }
}

// The deletions at 3, 2 and 1 empty the bullet and share one record. At 0 no letter is left, so
// the last call resets the kind, and that makes the second record.
TEST(BlockEditDeleteBackward, CharacterDeletionsGroupButTheKindResetDoesNot) {
  BlockEditModel model = modelOf({bullet("abc")});
  ASSERT_TRUE(model.deleteBackward(3));
  ASSERT_TRUE(model.deleteBackward(2));
  EXPECT_EQ(model.undoRecords().size(), 1u);
  ASSERT_TRUE(model.deleteBackward(1));
  ASSERT_TRUE(model.deleteBackward(0));
  EXPECT_EQ(model.undoRecords().size(), 2u);
  EXPECT_EQ(kinds(model.document()), std::vector<K>{K::text});
}

}  // namespace
}  // namespace blockediting
