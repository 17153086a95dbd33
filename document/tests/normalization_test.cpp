/*
 * Checks how normalized turns a document into its canonical form or refuses it, and what plainText
 * and isContentEmpty derive from the same containers and runs. The builders give containers, runs
 * and links short numeric ids, so each row shows which identities collide. Refusal rows compare
 * the error text; canonical rows compare whole documents and normalize the result once more. Text
 * forms that document equality treats as the same are compared as raw strings in a test of their
 * own.
 */
#include <gtest/gtest.h>

#include "document/semantic_document.h"
#include "document_builders.h"

namespace document {
namespace {

using namespace document::testing;
using Kind = SemanticBlockKind;

const SemanticMark kStrong = SemanticMark::strong();
const SemanticMark kEmphasis = SemanticMark::emphasis();

// Version 1 is a supported version, so a refusal of this document comes from opaqueJSON being set
// and not from its number.
SemanticDocument opaque() {
  SemanticDocument document({}, 1);
  document.opaqueJSON = "{}";
  return document;
}

TEST(Normalization, RefusesTheFirstBrokenRuleInDocumentOrder) {
  struct Case {
    const char* name;
    SemanticDocument document;
    const char* description;
  };
  // Ids are unique across containers and runs together, and an empty run counts even though it
  // would be dropped: its id and its links are recorded first. Links have their own rules: a link
  // id may point at one target only, and one run may not carry two links, even equal ones. The
  // last row breaks two rules, a missing checked and a repeated container id, and the one met
  // first in the document is reported.
  const Case cases[] = {
      {"opaque", opaque(), "An opaque document cannot be newly encoded."},
      {"version 0", SemanticDocument({}, 0), "Unsupported semantic document version."},
      {"version 3", SemanticDocument({}, 3), "Unsupported semantic document version."},
      {"version -1", SemanticDocument({}, -1), "Unsupported semantic document version."},
      {"checkbox without checked", SemanticDocument({container(1, Kind::checkbox, {})}), "Invalid semantic value: checked."},
      {"heading with checked", SemanticDocument({container(1, Kind::heading, {}, false)}), "Invalid semantic value: checked."},
      {"text with checked", SemanticDocument({container(1, Kind::text, {}, true)}), "Invalid semantic value: checked."},
      {"line feed in a bullet", SemanticDocument({container(1, Kind::bullet, {run(2, "a"), run(3, "\nb")})}),
       "Invalid semantic value: block line feed."},
      {"run repeats its container's id", SemanticDocument({text(1, {run(1, "a")})}),
       "Duplicate semantic identity 00000000-0000-0000-0000-000000000001."},
      {"container repeats an earlier run's id", SemanticDocument({text(1, {run(2, "a")}), text(2, {})}),
       "Duplicate semantic identity 00000000-0000-0000-0000-000000000002."},
      {"dropped empty run still holds its id", SemanticDocument({text(1, {run(2, "")}), text(3, {run(2, "x")})}),
       "Duplicate semantic identity 00000000-0000-0000-0000-000000000002."},
      {"identifier shown in upper case", SemanticDocument({text(0xAB, {run(0xAB, "a")})}),
       "Duplicate semantic identity 00000000-0000-0000-0000-0000000000AB."},
      {"two equal note links on one run", SemanticDocument({text(1, {run(2, "a", {link(3, 4), link(3, 4)})})}),
       "Contradictory semantic marks."},
      {"one link id, two targets", SemanticDocument({text(1, {run(2, "a", {link(9, 4)})}), text(5, {run(6, "b", {link(9, 7)})})}),
       "Contradictory semantic marks."},
      {"link recorded by a dropped run", SemanticDocument({text(1, {run(2, "", {link(9, 4)}), run(3, "b", {link(9, 7)})})}),
       "Contradictory semantic marks."},
      {"first rule broken wins", SemanticDocument({container(1, Kind::checkbox, {}), text(1, {})}), "Invalid semantic value: checked."},
  };
  for (const Case& c : cases) {
    // Copied first, so that the last check can show that a refused normalization left its input as
    // it was.
    const SemanticDocument before = c.document;
    const auto result = c.document.normalized();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().description(), c.description) << c.name;
    EXPECT_EQ(c.document, before) << c.name;
  }
}

TEST(Normalization, ProducesTheCanonicalForm) {
  struct Case {
    const char* name;
    SemanticDocument input;
    SemanticDocument expected;
  };
  // Empty runs go first, so runs 2 and 4 become neighbours once run 3 is dropped, and neighbours
  // with equal marks join under the earlier id. Links must match in both id and target to join, so
  // links 5 and 6 to the same target stay apart. The version follows from the content: text
  // containers alone give 1 and a bullet gives 2, whatever number came in. Containers stay even
  // when no run is left in them.
  const Case cases[] = {
      {"checkbox keeps false", SemanticDocument({container(1, Kind::checkbox, {run(2, "a")}, false)}),
       SemanticDocument({container(1, Kind::checkbox, {run(2, "a")}, false)})},
      {"line feed stays in text", SemanticDocument({text(1, {run(2, "a\nb")})}), SemanticDocument({text(1, {run(2, "a\nb")})})},
      {"carriage return in a heading", SemanticDocument({container(1, Kind::heading, {run(2, "a\rb\xE2\x80\xA8")})}),
       SemanticDocument({container(1, Kind::heading, {run(2, "a\rb\xE2\x80\xA8")})})},
      {"link id may equal a container id", SemanticDocument({text(1, {run(2, "a", {link(1, 4)})})}),
       SemanticDocument({text(1, {run(2, "a", {link(1, 4)})})})},
      {"marks deduplicated and ordered", SemanticDocument({text(1, {run(2, "a", {kEmphasis, kStrong, kStrong})})}),
       SemanticDocument({text(1, {run(2, "a", {kStrong, kEmphasis})})})},
      {"link after strong", SemanticDocument({text(1, {run(2, "a", {link(3, 4), kStrong})})}),
       SemanticDocument({text(1, {run(2, "a", {kStrong, link(3, 4)})})})},
      {"equal marks merge under the first id", SemanticDocument({text(1, {run(2, "Hel", {kStrong}), run(3, "lo", {kStrong})})}),
       SemanticDocument({text(1, {run(2, "Hello", {kStrong})})})},
      {"merge across a dropped empty run",
       SemanticDocument({text(1, {run(2, "a", {kStrong}), run(3, ""), run(4, "b", {kStrong})})}),
       SemanticDocument({text(1, {run(2, "ab", {kStrong})})})},
      {"different marks stay apart", SemanticDocument({text(1, {run(2, "a", {kStrong}), run(3, "b", {kEmphasis})})}),
       SemanticDocument({text(1, {run(2, "a", {kStrong}), run(3, "b", {kEmphasis})})})},
      {"links with other ids stay apart", SemanticDocument({text(1, {run(2, "a", {link(5, 9)}), run(3, "b", {link(6, 9)})})}),
       SemanticDocument({text(1, {run(2, "a", {link(5, 9)}), run(3, "b", {link(6, 9)})})})},
      {"shared link id and target pass",
       SemanticDocument({text(1, {run(2, "a", {link(5, 9)})}), text(3, {run(4, "b", {kStrong, link(5, 9)})})}),
       SemanticDocument({text(1, {run(2, "a", {link(5, 9)})}), text(3, {run(4, "b", {kStrong, link(5, 9)})})})},
      {"empty runs dropped, containers kept", SemanticDocument({text(1, {run(2, "")}), text(3, {run(4, "")})}),
       SemanticDocument({text(1, {}), text(3, {})})},
      {"merged text composed", SemanticDocument({text(1, {run(2, "e"), run(3, "\xCC\x81")})}),
       SemanticDocument({text(1, {run(2, "\xC3\xA9")})})},
      {"version 2 of text only becomes 1", SemanticDocument({text(1, {run(2, "a")})}, 2), SemanticDocument({text(1, {run(2, "a")})}, 1)},
      {"version 1 with a bullet becomes 2", SemanticDocument({container(1, Kind::bullet, {run(2, "a")})}, 1),
       SemanticDocument({container(1, Kind::bullet, {run(2, "a")})}, 2)},
  };
  for (const Case& c : cases) {
    const auto result = c.input.normalized();
    ASSERT_TRUE(result) << c.name << ": " << result.error().description();
    EXPECT_EQ(*result, c.expected) << c.name;
    // Normalizing a canonical document must change nothing; otherwise the same content could end
    // up in different forms depending on how often it was processed.
    const auto again = result->normalized();
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(*again, *result) << c.name;
  }
}

TEST(Normalization, ComposesButKeepsACombiningMarkApartWhenMarksDiffer) {
  // U+0301 is a combining accent that would join the e before it into U+00E9. Here the marks
  // differ, so the runs stay separate, and composition works within one run only.
  const auto result = SemanticDocument({text(1, {run(2, "e", {kStrong}), run(3, "\xCC\x81")})}).normalized();
  ASSERT_TRUE(result);
  const auto& runs = result->containers[0].runs;
  // The checks below index both runs, so the count has to hold before they are reached.
  ASSERT_EQ(runs.size(), 2u);
  // Compared byte for byte: document equality would not tell the forms apart.
  EXPECT_EQ(runs[0].text, "e");
  EXPECT_EQ(runs[1].text, "\xCC\x81");
  // The same two texts without marks: the runs merge first and are composed afterwards, which
  // gives the single character U+00E9. Composing each run before the merge would leave e and the
  // accent side by side.
  const auto merged = SemanticDocument({text(1, {run(2, "e"), run(3, "\xCC\x81")})}).normalized();
  EXPECT_EQ(merged->containers[0].runs.at(0).text, "\xC3\xA9");
}

TEST(DerivedText, PlainTextJoinsContainersWithLineFeeds) {
  EXPECT_EQ(SemanticDocument().plainText(), "");
  // Runs join without a separator, so Ti and tle make Title. Line feeds stand between containers
  // only, and the empty one in the middle still has its place, hence two in a row before the x.
  const SemanticDocument document({container(1, Kind::heading, {run(2, "Ti"), run(3, "tle", {kStrong})}), text(4, {}),
                                   container(5, Kind::bullet, {run(6, "x")})});
  EXPECT_EQ(document.plainText(), "Title\n\nx");
  EXPECT_EQ(document.containers[0].plainText(), "Title");
}

TEST(DerivedText, ContentEmptinessNeedsAnEditableDocumentOfWhiteSpace) {
  struct Case {
    const char* name;
    SemanticDocument document;
    bool empty;
  };
  // Three things must hold for true: the document is neither opaque nor of an unsupported version,
  // no run with text in it has marks, and the text is White_Space throughout. The third row holds
  // U+00A0, U+3000, U+2028 and a vertical tab, so a test for ASCII spaces would not do. U+200B
  // looks blank but lacks the property, so it counts as content.
  const Case cases[] = {
      {"no containers", SemanticDocument(), true},
      {"spaces, tabs and line feeds", SemanticDocument({text(1, {run(2, " \t\n ")}), text(3, {})}), true},
      {"other White_Space", SemanticDocument({text(1, {run(2, "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\v")})}), true},
      {"marked whitespace", SemanticDocument({text(1, {run(2, " ", {kStrong})})}), false},
      {"opaque", opaque(), false},
      {"version 3", SemanticDocument({}, 3), false},
      {"no-break space and x", SemanticDocument({text(1, {run(2, "\xC2\xA0x")})}), false},
      {"zero-width space is not White_Space", SemanticDocument({text(1, {run(2, "\xE2\x80\x8B")})}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.document.isContentEmpty(), c.empty) << c.name;
}

}  // namespace
}  // namespace document
