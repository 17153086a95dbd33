// How a document reads as rendered lines: one paragraph per line, ranges in UTF-16 units.
#include <gtest/gtest.h>

#include "block_paragraph.h"
#include "document_fixtures.h"

namespace blockediting {
namespace {

using namespace blockediting::testing;
using K = SemanticBlockKind;

// Each start is the previous end plus one for the line feed, whether that feed lies inside a
// container or between two: the emoji line covers 5 to 8, so "c" starts at 9 and ends at 10, and
// the empty line after it starts at 11.
TEST(BlockParagraph, OneParagraphPerLineWithUtf16Ranges) {
  SemanticContainer empty = text("");
  SemanticContainer twoLines = text("a\nb");
  SemanticContainer emoji = checkbox("\xF0\x9F\x98\x80x", true);  // U+1F600 then x: three units
  SemanticContainer trailing = text("c\n");
  const SemanticDocument document = documentOf({empty, twoLines, emoji, trailing});

  const std::vector<BlockParagraph> expected{
      {empty.id, K::text, std::nullopt, u"", {0, 0}},
      {twoLines.id, K::text, std::nullopt, u"a", {1, 1}},
      {twoLines.id, K::text, std::nullopt, u"b", {3, 1}},
      {emoji.id, K::checkbox, true, u"\U0001F600x", {5, 3}},
      {trailing.id, K::text, std::nullopt, u"c", {9, 1}},
      {trailing.id, K::text, std::nullopt, u"", {11, 0}},
  };
  EXPECT_EQ(paragraphsOf(document), expected);
  // The last line is empty and starts at 11, so the whole text is 11 units long.
  EXPECT_EQ(plainText(document).size(), 11u);
  EXPECT_EQ(lineCount(twoLines), 2u);
  EXPECT_EQ(lineCount(trailing), 2u);
  EXPECT_EQ(lineCount(empty), 1u);
}

// Unlike linesOf, which supplies one empty line for such a document, paragraphsOf returns nothing.
TEST(BlockParagraph, DocumentWithoutContainersHasNoParagraphs) {
  EXPECT_TRUE(paragraphsOf(SemanticDocument()).empty());
}

TEST(BlockParagraph, RunsOfABlockJoinWithoutSeparator) {
  SemanticContainer container = text("ab");
  container.runs.push_back(SemanticTextRun{randomUuid(), "c\nd", {}});
  // The first line spans both runs: "abc" starts at 10, and 10 + 3 + 1 puts "d" at 14.
  const std::vector<BlockParagraph> paragraphs = paragraphsOf(container, 10);
  ASSERT_EQ(paragraphs.size(), 2u);
  EXPECT_EQ(paragraphs[0].text, u"abc");
  EXPECT_EQ(paragraphs[0].range, (TextRange{10, 3}));
  EXPECT_EQ(paragraphs[1].range, (TextRange{14, 1}));
}

}  // namespace
}  // namespace blockediting
