/*
 * Checks which documents have a block excerpt, how their white space collapses, how the lines are
 * spoken and which document of an archived note is shown. The archived-note test compares
 * blockExcerpt() with fromDocument() on the expected document, so it relies on the earlier tests
 * for the content of the lines.
 */
#include <gtest/gtest.h>

#include "document/block_excerpt/block_excerpt.h"
#include "document/tests/document_builders.h"

namespace document {
namespace {

using testing::container;
using testing::run;
using testing::text;
using Line = BlockExcerpt::Line;

SemanticDocument threeParagraphs() {
  return SemanticDocument({text(1, {run(2, "a")}), text(3, {run(4, "b")}), text(5, {run(6, "c")})});
}

TEST(BlockExcerpt, OnlyStructuredDocumentsHaveOne) {
  EXPECT_EQ(BlockExcerpt::fromDocument(SemanticDocument()), std::nullopt);
  EXPECT_EQ(BlockExcerpt::fromDocument(threeParagraphs()), std::nullopt);
  SemanticDocument opaque = SemanticDocument({container(1, SemanticBlockKind::heading, {run(2, "x")})});
  // The heading alone would earn an excerpt, so only the opaque JSON can be the reason for none.
  opaque.opaqueJSON = "{}";
  EXPECT_EQ(BlockExcerpt::fromDocument(opaque), std::nullopt);

  SemanticDocument withBullet = threeParagraphs();
  // The three paragraphs that had no excerpt above gain one through a single bullet, and even that
  // empty bullet keeps its line.
  withBullet.containers.push_back(container(7, SemanticBlockKind::bullet, {}));
  auto excerpt = BlockExcerpt::fromDocument(withBullet);
  ASSERT_TRUE(excerpt);
  EXPECT_EQ(excerpt->lines, (std::vector<Line>{{SemanticBlockKind::text, std::nullopt, "a"},
                                                {SemanticBlockKind::text, std::nullopt, "b"},
                                                {SemanticBlockKind::text, std::nullopt, "c"},
                                                {SemanticBlockKind::bullet, std::nullopt, ""}}));
}

// The collapsing works on the joined text of all runs. The gap between the words lies at the start
// of the second run and includes a no-break space; trimming each run by itself would give
// "twowords".
TEST(BlockExcerpt, CollapsesWhiteSpaceByClusters) {
  SemanticDocument document({container(1, SemanticBlockKind::heading,
                                       {run(2, " \n two"), run(3, "   \n\u00A0words\t\n")})});
  EXPECT_EQ(BlockExcerpt::fromDocument(document)->lines.front().text, "two words");
  // A space with a combining mark is one cluster, and white space as a whole.
  SemanticDocument marked({container(1, SemanticBlockKind::bullet, {run(2, "a \xCC\x81" "b")})});
  // The literal is split before the b because a hex escape takes every hex digit that follows, and
  // b is one.
  EXPECT_EQ(BlockExcerpt::fromDocument(marked)->lines.front().text, "a b");
}

TEST(BlockExcerpt, SpokenText) {
  // Built by hand, so the third line can be a checkbox without a state, which has to read as
  // unchecked.
  BlockExcerpt excerpt{{{SemanticBlockKind::checkbox, true, "done"},
                        {SemanticBlockKind::bullet, std::nullopt, "item"},
                        {SemanticBlockKind::checkbox, std::nullopt, "open"},
                        {SemanticBlockKind::heading, std::nullopt, "Head"}}};
  EXPECT_EQ(excerpt.accessibilityText(), "Checked. done\nitem\nUnchecked. open\nHead");
}

Note noteOf(SemanticDocument document) { return Note{testing::id(0x42), std::move(document), {}, {}}; }

TEST(BlockExcerpt, ArchivedNotes) {
  SemanticDocument structured({container(1, SemanticBlockKind::checkbox, {run(2, "task")}, true)});
  // Its containers have no text but are a heading and a bullet, so fromDocument() would give an
  // excerpt. The missing one below therefore comes from the emptiness check in blockExcerpt().
  SemanticDocument emptied({container(3, SemanticBlockKind::heading, {}), container(4, SemanticBlockKind::bullet, {})});

  ArchivedNote withFallback{noteOf(emptied), std::nullopt, structured};
  EXPECT_EQ(blockExcerpt(withFallback), BlockExcerpt::fromDocument(structured));
  EXPECT_EQ(blockAccessibilityText(withFallback), "Emptied note. Last text: Checked. task");

  ArchivedNote withoutFallback{noteOf(emptied), std::nullopt, std::nullopt};
  EXPECT_EQ(blockExcerpt(withoutFallback), std::nullopt);
  EXPECT_EQ(blockAccessibilityText(withoutFallback), std::nullopt);

  // The roles are swapped: the note has content, so its fallback is ignored and the spoken text
  // has no prefix.
  ArchivedNote ordinary{noteOf(structured), std::nullopt, emptied};
  EXPECT_EQ(blockAccessibilityText(ordinary), "Checked. task");

  // A marked document is not editable, so never empty: its own excerpt shows.
  SemanticDocument marked({container(5, SemanticBlockKind::bullet, {run(6, " ", {SemanticMark::strong()})})});
  ArchivedNote markedNote{noteOf(marked), std::nullopt, structured};
  // The marked space collapses to an empty bullet line, which differs from the "task" checkbox of
  // the fallback, so the comparison tells the two documents apart.
  EXPECT_EQ(blockExcerpt(markedNote), BlockExcerpt::fromDocument(marked));
}

}  // namespace
}  // namespace document
