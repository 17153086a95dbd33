// How a document reads as rendered lines: one paragraph per line, ranges in UTF-16 units.
#include <gtest/gtest.h>

#include "block_paragraph.h"
#include "document_fixtures.h"

namespace blockediting {
namespace {

using namespace blockediting::testing;
using K = SemanticBlockKind;

// One line feed separates containers and belongs to no paragraph's range, just like a line feed
// inside a block. "a\nb" starts at 1, so b is at 3; the separator at 4 puts the checkbox at 5, and
// its three units and the next separator put c at 9. The line feed at 10 opens an empty last line
// at 11, the end of the text.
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
  EXPECT_EQ(plainText(document).size(), 11u);
  // A block has one line more than it has line feeds, so an empty block still counts as one line.
  EXPECT_EQ(lineCount(twoLines), 2u);
  EXPECT_EQ(lineCount(trailing), 2u);
  EXPECT_EQ(lineCount(empty), 1u);
}

// Unlike a single empty container, which gives one empty paragraph, no container at all gives
// none.
TEST(BlockParagraph, DocumentWithoutContainersHasNoParagraphs) {
  EXPECT_TRUE(paragraphsOf(SemanticDocument()).empty());
}

// Lines are cut from the joined text, not run by run: "ab" and "c\nd" read "abc\nd". The second
// argument is the offset at which the block starts, so d lies at 10 + 4 = 14.
TEST(BlockParagraph, RunsOfABlockJoinWithoutSeparator) {
  SemanticContainer container = text("ab");
  container.runs.push_back(SemanticTextRun{randomUuid(), "c\nd", {}});
  const std::vector<BlockParagraph> paragraphs = paragraphsOf(container, 10);
  ASSERT_EQ(paragraphs.size(), 2u);
  EXPECT_EQ(paragraphs[0].text, u"abc");
  EXPECT_EQ(paragraphs[0].range, (TextRange{10, 3}));
  EXPECT_EQ(paragraphs[1].range, (TextRange{14, 1}));
}

// A change of the run of containers between `head` and `tail`: the paragraphs the replacement
// leaves must be those of the document after it, and only the lines that read or look different
// are made anew.
TEST(BlockParagraph, ReplacingARunMakesAnewOnlyTheLinesThatChanged) {
  const SemanticContainer head = heading("title");
  const SemanticContainer tail = checkbox("done", true);
  const SemanticContainer pasted = text("one\ntwo\nthree\nfour");
  // Copying `pasted` keeps the container and run identifiers, so an edited container differs from
  // it in text alone.
  const auto edited = [&pasted](const std::string& text) {
    SemanticContainer container = pasted;
    container.runs.front().text = text;
    return container;
  };
  SemanticContainer bulleted = pasted;
  bulleted.kind = K::bullet;
  // This container has an identifier of its own, so joining or splitting moves "three" and "four"
  // to another container without changing how they read.
  const SemanticContainer second = text("three\nfour");
  SemanticContainer firstHalf = edited("one\ntwo");
  SemanticContainer twoRuns = pasted;
  twoRuns.runs = {SemanticTextRun{randomUuid(), "one\ntw", {}}, SemanticTextRun{randomUuid(), "o!\nthree\nfour", {}}};
  struct Case {
    const char* name;
    std::vector<SemanticContainer> before;
    std::vector<SemanticContainer> after;
    ChangedParagraphs changed;  // counted from the document's first line, the heading
  };
  const Case cases[] = {
      {"a key in a middle line", {pasted}, {edited("one\ntwxo\nthree\nfour")}, {2, 1, 1}},
      {"a key in the first line", {pasted}, {edited("xone\ntwo\nthree\nfour")}, {1, 1, 1}},
      {"a key in the last line", {pasted}, {edited("one\ntwo\nthree\nfourx")}, {4, 1, 1}},
      {"a line split", {pasted}, {edited("one\ntw\no\nthree\nfour")}, {2, 1, 2}},
      {"two lines joined", {pasted}, {edited("one\ntwothree\nfour")}, {2, 2, 1}},
      {"a line added at the end", {pasted}, {edited("one\ntwo\nthree\nfour\n")}, {4, 1, 2}},
      {"a line added at the start", {pasted}, {edited("\none\ntwo\nthree\nfour")}, {1, 1, 2}},
      {"a line removed at the start", {pasted}, {edited("two\nthree\nfour")}, {1, 2, 1}},
      {"the kind changed", {pasted}, {bulleted}, {1, 4, 4}},
      {"two containers joined, every line kept", {firstHalf, second}, {pasted}, {4, 1, 1}},
      {"a container split, every line kept", {pasted}, {firstHalf, second}, {4, 1, 1}},
      {"several runs", {pasted}, {twoRuns}, {2, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<SemanticContainer> beforeContainers{head};
    beforeContainers.insert(beforeContainers.end(), c.before.begin(), c.before.end());
    beforeContainers.push_back(tail);
    std::vector<SemanticContainer> afterContainers{head};
    afterContainers.insert(afterContainers.end(), c.after.begin(), c.after.end());
    afterContainers.push_back(tail);

    std::vector<BlockParagraph> paragraphs = paragraphsOf(documentOf(beforeContainers));
    // The heading is one container with one line, so the replaced run begins at index 1. The list
    // is updated in place, and the return value says which lines to make anew.
    const ChangedParagraphs changed = replaceParagraphs(paragraphs, 1, c.before, c.after);
    // The whole list is compared because lines that are not made anew may still move: "twxo"
    // shifts the start of the checkbox from 25 to 26.
    EXPECT_EQ(paragraphs, paragraphsOf(documentOf(afterContainers))) << c.name;
    EXPECT_EQ(changed.first, c.changed.first) << c.name;
    EXPECT_EQ(changed.removed, c.changed.removed) << c.name;
    EXPECT_EQ(changed.inserted, c.changed.inserted) << c.name;
  }
}

}  // namespace
}  // namespace blockediting
