// Structure and text replacement: lines, line feeds per block kind, ranges, Unicode, selection.
#include <gtest/gtest.h>

#include "block_edit_model.h"
#include "document_fixtures.h"

namespace blockediting {
namespace {

using namespace blockediting::testing;
using K = SemanticBlockKind;

// A mark on a run, opaque JSON and version 3 each make a document read-only, and all three give
// the same error, so a caller can't tell from it which one applied.
TEST(BlockEditModelStart, RefusesDocumentsThatAreNotEditable) {
  SemanticDocument marked = documentOf({text("bold")});
  marked.containers[0].runs[0].marks.push_back(SemanticMark::strong());
  SemanticDocument opaque;
  opaque.opaqueJSON = "{}";
  SemanticDocument future = documentOf({text("a")});
  future.version = 3;
  for (const SemanticDocument& document : {marked, opaque, future}) {
    const auto model = BlockEditModel::make(document);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), SemanticDocumentError::invalidValue("read-only editor document"));
  }
}

// The checkbox() builder always fills `checked`, so the test clears it by hand to reach a document
// that normalisation rejects. That error reaches the caller as it is and isn't turned into the
// read-only one.
TEST(BlockEditModelStart, PassesOnNormalisationErrorsAndNormalises) {
  SemanticDocument uncheckedBox = documentOf({checkbox("x")});
  uncheckedBox.containers[0].checked.reset();
  EXPECT_EQ(BlockEditModel::make(uncheckedBox).error(), SemanticDocumentError::invalidValue("checked"));

  // Text is composed on the way in: e and U+0301 (two units) become the single unit U+00E9. Later
  // offsets therefore count the model's text, not the text that was handed over.
  const auto model = BlockEditModel::make(documentOf({text("e\xCC\x81")}));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->document().containers[0].runs[0].text, "\xC3\xA9");
  EXPECT_EQ(model->selection(), TextRange::caret(0));
}

// A document without containers still shows one empty line, and the model holds an identifier
// ready for it. The first edit creates the container under that identifier, so the line keeps its
// identity once it has text.
TEST(BlockEditModelEmptyDocument, FirstEditCreatesTheEmptyLinesContainerAndDeletingKeepsIt) {
  BlockEditModel model = BlockEditModel::make(SemanticDocument()).value();
  const auto typed = model.replace({0, 0}, u"a", true);
  ASSERT_TRUE(typed);
  ASSERT_EQ(typed->document.containers.size(), 1u);
  const SemanticContainer& container = typed->document.containers[0];
  EXPECT_EQ(container.id, model.emptyContainerID());
  EXPECT_EQ(container.kind, K::text);
  ASSERT_EQ(container.runs.size(), 1u);
  // The new run needs an identifier of its own, since the reserved one already belongs to its
  // container.
  EXPECT_NE(container.runs[0].id, model.emptyContainerID());
  EXPECT_EQ(container.runs[0].text, "a");
  EXPECT_EQ(typed->selection, TextRange::caret(1));

  // Removing the only character leaves a container with no runs. The model does not go back to a
  // document without containers, so the identifier stays in use.
  const auto deleted = model.replace({0, 1}, u"", true);
  ASSERT_TRUE(deleted);
  ASSERT_EQ(deleted->document.containers.size(), 1u);
  EXPECT_EQ(deleted->document.containers[0].id, model.emptyContainerID());
  EXPECT_TRUE(deleted->document.containers[0].runs.empty());
}

// One row of the table below. `kinds`, `texts` and `checked` run in parallel with one entry per
// container expected after the edit. `caret` counts UTF-16 units of the whole plain text, where
// one line feed stands between containers: after "Title" and a new empty block it is 5 + 1 = 6.
struct LineFeedCase {
  const char* name;
  std::vector<SemanticContainer> containers;
  TextRange range;
  std::u16string replacement;
  std::vector<K> kinds;
  std::vector<std::string> texts;
  std::vector<std::optional<bool>> checked;
  std::int64_t caret;
};

// A text block keeps the line feed inside itself, while the other kinds split into a new
// container: text after a heading, the same kind after a bullet or checkbox. In an empty list item
// the line feed is used up by turning the item into text, which then joins its text neighbours:
// "p", "", "q" already reads "p\n\nq", so the caret stays at 2. With two line feeds in an empty
// bullet, the first ends the list and the second is inserted, giving "\n" and caret 1.
TEST(BlockEditModelReplace, LineFeedsPerBlockKind) {
  const std::vector<LineFeedCase> cases{
      {"inside a text block: a line break in one container", {text("ab")}, {1, 0}, u"\n",
       {K::text}, {"a\nb"}, {std::nullopt}, 2},
      {"end of a heading: a new text block", {heading("Title")}, {5, 0}, u"\n",
       {K::heading, K::text}, {"Title", ""}, {std::nullopt, std::nullopt}, 6},
      {"end of a bullet: a new bullet", {bullet("x")}, {1, 0}, u"\n",
       {K::bullet, K::bullet}, {"x", ""}, {std::nullopt, std::nullopt}, 2},
      {"end of a checkbox: an unchecked one", {checkbox("x", true)}, {1, 0}, u"\n",
       {K::checkbox, K::checkbox}, {"x", ""}, {true, false}, 2},
      {"middle of a checked checkbox", {checkbox("ab", true)}, {1, 0}, u"\n",
       {K::checkbox, K::checkbox}, {"a", "b"}, {true, false}, 2},
      {"empty bullet between paragraphs ends the list", {text("p"), bullet(""), text("q")}, {2, 0}, u"\n",
       {K::text}, {"p\n\nq"}, {std::nullopt}, 2},
      {"empty checkbox alone becomes text", {checkbox("")}, {0, 0}, u"\n",
       {K::text}, {""}, {std::nullopt}, 0},
      {"letter, line feed, letter at a bullet's end", {bullet("x")}, {1, 0}, u"a\nb",
       {K::bullet, K::bullet}, {"xa", "b"}, {std::nullopt, std::nullopt}, 4},
      {"two line feeds in an empty bullet", {bullet("")}, {0, 0}, u"\n\n",
       {K::text}, {"\n"}, {std::nullopt}, 1},
  };
  for (const LineFeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    BlockEditModel model = modelOf(c.containers);
    // Read from the model before the edit, because replace() changes the model in place.
    const Uuid firstID = model.document().containers[0].id;
    const auto change = model.replace(c.range, c.replacement, true);
    ASSERT_TRUE(change);
    EXPECT_EQ(kinds(change->document), c.kinds);
    EXPECT_EQ(texts(change->document), c.texts);
    EXPECT_EQ(checkedStates(change->document), c.checked);
    EXPECT_EQ(change->selection, TextRange::caret(c.caret));
    // The first container keeps its identifier in every row, even where an empty checkbox changes
    // its kind to text. Only a container split off after it gets a new one.
    EXPECT_EQ(change->document.containers[0].id, firstID);
    if (c.kinds.size() > 1) {
      EXPECT_NE(change->document.containers[1].id, firstID);
    }
    // The returned change and the model's own state must agree, or a view that applies the change
    // would drift from the model.
    EXPECT_EQ(model.document(), change->document);
  }
}

// Splitting a line inside a text block is a plain text change: the run is neither cut in two nor
// recreated, and "a\nb" is three units long.
TEST(BlockEditModelReplace, LineFeedInsideATextBlockKeepsItsRun) {
  BlockEditModel model = modelOf({text("ab")});
  const SemanticContainer before = model.document().containers[0];
  const auto change = model.replace({1, 0}, u"\n", true);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->document.containers[0].runs[0].id, before.runs[0].id);
  EXPECT_EQ(plainText(change->document).size(), 3u);
}

// The plain text is "hello\nworld\nafter", so {2, 7} covers "llo" (2 to 4), the line feed (5) and
// "wor" (6 to 8). The rest of the heading joins the bullet, whose kind and identifier survive, and
// the caret lands after Z at 2 + 1 = 3.
TEST(BlockEditModelReplace, AcrossBlocksKeepsTheFirstBlocksKind) {
  BlockEditModel model = modelOf({bullet("hello"), heading("world"), text("after")});
  const Uuid bulletID = model.document().containers[0].id;
  const auto change = model.replace({2, 7}, u"Z", true);  // from "he|llo" to "wor|ld"
  ASSERT_TRUE(change);
  EXPECT_EQ(kinds(change->document), (std::vector<K>{K::bullet, K::text}));
  EXPECT_EQ(texts(change->document), (std::vector<std::string>{"heZld", "after"}));
  EXPECT_EQ(change->document.containers[0].id, bulletID);
  EXPECT_EQ(change->selection, TextRange::caret(3));
}

// The text has four units: a at 0, the pair at 1 and 2, b at 3. Bad ranges and edits that would
// change nothing are both refused, and neither may leave an undo record, or an undo step would
// appear to do nothing.
TEST(BlockEditModelReplace, RefusesInvalidRangesAndUnchangedText) {
  BlockEditModel model = modelOf({text("a\xF0\x9F\x98\x80" "b")});  // a, U+1F600 (two units), b
  const struct {
    TextRange range;
    std::u16string replacement;
  } refused[] = {
      {{0, 2}, u"x"},   // ends between the halves of the pair
      {{2, 0}, u"x"},   // starts between them
      {{-1, 1}, u"x"},
      {{0, 5}, u"x"},   // past the end
      {{1, 2}, u"\U0001F600"},  // the same text
      {{0, 0}, u""},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(model.replace(r.range, r.replacement, true)) << r.range.location << "+" << r.range.length;
  }
  EXPECT_TRUE(model.undoRecords().empty());
  // The range {1, 2} was refused above only because its replacement was the same text; with other
  // text it is accepted.
  EXPECT_TRUE(model.replace({1, 2}, u"x", true));
}

// The comparison with the old text comes after composition: e and U+0301 differ in units from
// U+00E9 but compose to it, so there is no change to report.
TEST(BlockEditModelReplace, ReplacingCanonicallyEquivalentTextChangesNothing) {
  BlockEditModel model = modelOf({text("\xC3\xA9")});  // U+00E9
  EXPECT_FALSE(model.replace({0, 1}, u"e\u0301", true));
}

// Offset 2 lies between the two pairs, which is a scalar boundary although it cuts the flag in
// half. Only the first indicator is removed.
TEST(BlockEditModelReplace, AcceptsARangeInsideAGraphemeClusterOfSeveralScalars) {
  // A flag: two regional indicators, each a surrogate pair.
  BlockEditModel model = modelOf({text("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7")});
  const auto change = model.replace({0, 2}, u"", true);
  ASSERT_TRUE(change);
  EXPECT_EQ(plainText(change->document), u"\U0001F1F7");
}

// Composition reaches across the left edge of the edit. The mark goes in at 2, after the e typed
// before it, and "xe" plus the mark shrinks from three units to the two of "xé".
TEST(BlockEditModelReplace, CombiningMarkIsComposedAndTheCaretLandsAtTheComposedLength) {
  BlockEditModel model = modelOf({text("x")});
  ASSERT_TRUE(model.replace({1, 0}, u"e", true));
  const auto change = model.replace({2, 0}, u"\u0301", true);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->document.containers[0].runs[0].text, "x\xC3\xA9");
  EXPECT_EQ(change->selection, TextRange::caret(2));  // the plain replacement would end at 3
}

// The inserted text has seven units as given, which would put the caret at 1 + 7 = 8. Composed, it
// has four (é, line feed, é, é), so the caret is at 1 + 4 = 5, just before the line feed that
// separates the two containers.
TEST(BlockEditModelReplace, ComposedCaretAcrossSeveralInsertedLines) {
  BlockEditModel model = modelOf({text("a"), text("z")});
  const auto change = model.replace({1, 0}, u"e\u0301\ne\u0301e\u0301", true);
  ASSERT_TRUE(change);
  EXPECT_EQ(plainText(change->document), u"a\u00e9\n\u00e9\u00e9\nz");
  EXPECT_EQ(change->selection, TextRange::caret(5));
}

// The optional last argument asks for a selection in the new text. It is honoured only if the
// result is exactly the old text with the range replaced and the selection fits in it; otherwise
// the model places its own caret.
TEST(BlockEditModelReplace, ResultingSelectionOnlyWhenTheTextIsThePlainReplacement) {
  {
    BlockEditModel model = modelOf({text("abc")});
    const auto change = model.replace({1, 1}, u"XY", true, TextRange{1, 2});
    ASSERT_TRUE(change);
    EXPECT_EQ(change->selection, (TextRange{1, 2}));
  }
  {  // normalised differently
    // The caller expected "e" plus the mark, two units, but the text is one composed unit, so
    // offset 2 would lie past the end.
    BlockEditModel model = modelOf({text("e")});
    const auto change = model.replace({1, 0}, u"\u0301", true, TextRange{2, 0});
    ASSERT_TRUE(change);
    EXPECT_EQ(change->selection, TextRange::caret(1));
  }
  {  // ended a list item instead of inserting a line feed
    // Plain replacement would give three units, "p\n\n". Ending the list leaves "p\n", so the
    // caret stays at 2.
    BlockEditModel model = modelOf({text("p"), bullet("")});
    const auto change = model.replace({2, 0}, u"\n", true, TextRange{3, 0});
    ASSERT_TRUE(change);
    EXPECT_EQ(change->selection, TextRange::caret(2));
  }
  {  // does not fit the new text
    BlockEditModel model = modelOf({text("ab")});
    const auto change = model.replace({0, 0}, u"x", true, TextRange{2, 9});
    ASSERT_TRUE(change);
    EXPECT_EQ(change->selection, TextRange::caret(1));
  }
}

// A lead surrogate alone has no UTF-8 form, so it is stored as U+FFFD and the edit still succeeds.
TEST(BlockEditModelReplace, UnpairedSurrogateInAReplacementBecomesTheReplacementCharacter) {
  BlockEditModel model = modelOf({text("a")});
  const std::u16string broken{u'\xD83D'};
  const auto change = model.replace({1, 0}, broken, true);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->document.containers[0].runs[0].text, "a\xEF\xBF\xBD");
}

// After the insertion the text is x, a and a pair at units 2 and 3, with the caret at 1. Neither
// setting the same caret again nor asking for an invalid one counts as a move, so typing can go on
// in the same group; a real move closes it.
TEST(BlockEditModelSelection, MovesOnlyToValidRangesAndEndsTheTypingGroupWhenItMoves) {
  BlockEditModel model = modelOf({text("a\xF0\x9F\x98\x80")});
  ASSERT_TRUE(model.replace({0, 0}, u"x", true));
  ASSERT_TRUE(model.typingGroup());
  model.setSelection(TextRange::caret(1));  // where it already is
  EXPECT_TRUE(model.typingGroup());
  model.setSelection(TextRange::caret(3));  // inside the pair: ignored
  EXPECT_EQ(model.selection(), TextRange::caret(1));
  EXPECT_TRUE(model.typingGroup());
  model.setSelection({0, 2});
  EXPECT_EQ(model.selection(), (TextRange{0, 2}));
  EXPECT_FALSE(model.typingGroup());
}

// The line feed does not join the typing group of "!", so one undo leaves one record on each side.
// Synchronising with an equal document must keep both, while different content makes the records
// meaningless and drops them.
TEST(BlockEditModelSynchronize, EqualDocumentKeepsHistoryAndADifferentOneDropsIt) {
  BlockEditModel model = modelOf({text("hello")});
  ASSERT_TRUE(model.replace({5, 0}, u"!", true));
  ASSERT_TRUE(model.replace({6, 0}, u"\n", true));
  ASSERT_TRUE(model.undo());
  const SemanticDocument current = model.document();

  EXPECT_EQ(model.synchronize(current), std::nullopt);
  EXPECT_EQ(model.undoRecords().size(), 1u);
  EXPECT_EQ(model.redoRecords().size(), 1u);

  EXPECT_EQ(model.synchronize(documentOf({text("hi")})), std::nullopt);
  EXPECT_TRUE(model.undoRecords().empty());
  EXPECT_TRUE(model.redoRecords().empty());
  EXPECT_FALSE(model.typingGroup());
  // The caret was beyond the new text's length and now stands at 2, the end of "hi".
  EXPECT_EQ(model.selection(), TextRange::caret(2));
}

// synchronize() returns an error or, on success, nothing. It applies the same read-only rule as
// make(), and a refusal must leave both the document and the undo records as they were.
TEST(BlockEditModelSynchronize, RefusedDocumentLeavesTheModelUnchanged) {
  BlockEditModel model = modelOf({text("hello")});
  ASSERT_TRUE(model.replace({5, 0}, u"!", true));
  const SemanticDocument before = model.document();
  SemanticDocument marked = documentOf({text("x")});
  marked.containers[0].runs[0].marks.push_back(SemanticMark::emphasis());
  EXPECT_EQ(model.synchronize(marked), SemanticDocumentError::invalidValue("read-only editor document"));
  EXPECT_EQ(model.document(), before);
  EXPECT_EQ(model.undoRecords().size(), 1u);
}

}  // namespace
}  // namespace blockediting
