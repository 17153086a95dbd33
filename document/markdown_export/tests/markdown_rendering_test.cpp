// Rendering: every Markdown text produced here is also read back by cmark, a CommonMark reader that
// nobody here wrote, which must see the intended blocks and text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document/markdown_export/tests/commonmark_outline.h"
#include "document_json.h"
#include "document/markdown_export/export_document.h"

using namespace semantic_export;
using export_test::BlockInput;
using export_test::document_json;
using export_test::note_id;
using export_test::RunInput;

namespace {

// A row states both the exact Markdown and what cmark reads in it, since neither implies the
// other: different Markdown can read the same, and text that looks right can read as another
// block.
struct RenderingCase {
  std::string name;
  std::vector<BlockInput> blocks;
  std::string markdown;
  std::vector<std::string> outline;  // what CommonMark reads in `markdown`
  // Keys may use any accepted UUID form. In the output a space becomes %20 and an ampersand &amp;,
  // while a %25 already there is kept and not encoded twice.
  LinkDestinations destinations = {};
};

// The outer braces hold the list of runs, the inner ones a single run with its marks left at their
// defaults.
BlockInput text(std::string words) { return {"text", {{std::move(words)}}}; }
BlockInput block(std::string kind, std::string words) { return {std::move(kind), {{std::move(words)}}}; }
// The row must map note_id(note) to a destination, or the export refuses the document. Words with
// a line feed come out as one link per line.
BlockInput linked(std::string words, int note) { return {"text", {{std::move(words), false, false, note}}}; }

// Text after text is joined by one line feed and continues the paragraph; bullets in a row also
// take one, and a heading is set off by a blank line. An empty text container adds a line of its
// own, so "a", empty, "b" gives "a\n\nb", two paragraphs.
const std::vector<RenderingCase>& rendering_cases() {
  // Leading blanks become references where they could change the block: four spaces would start a
  // code block, and two spaces after a bullet would pull the text into the item. After another
  // text line they stay raw, and CommonMark drops them. A carriage return is a line ending to
  // CommonMark, so a heading needs &#13; to stay whole, while in text it reads as a soft break.
  static const std::vector<RenderingCase> cases = {
    {"NoContainers", {}, "", {}},
    {"EmptyTextContainerSplitsParagraphs", {text("a"), {"text", {}}, text("b")}, "a\n\nb", {"P(a)", "P(b)"}},
    {"TextAfterTextContinuesParagraph", {text("a"), text("b")}, "a\nb", {"P(a\nb)"}},
    {"HeadingBulletsText",
    {block("heading", "Plan"), block("bullet", "one"), block("bullet", "two"), text("done")},
    "# Plan\n\n- one\n- two\n\ndone",
    {"H1(Plan)", "UL[P(one)|P(two)]", "P(done)"}},
    {"HeadingsAreSeparatedFromEachOther", {block("heading", "A"), block("heading", "B")}, "# A\n\n# B", {"H1(A)", "H1(B)"}},
    {"CheckedCheckbox", {{"checkbox", {{"x"}}, true}}, "- [x] x", {"UL[P([x] x)]"}},
    {"UncheckedCheckbox", {{"checkbox", {{"x"}}, false}}, "- [ ] x", {"UL[P([ ] x)]"}},
    {"EmptyBlocksKeepTheirPrefixes",
    {{"checkbox", {}, false}, {"heading", {}}, {"bullet", {}}},
    "- [ ] \n\n# \n\n- ",
    {"UL[P([ ])]", "H1()", "UL[]"}},
    {"MarkdownPunctuationIsEscaped", {text("1. *a* #b")}, "1\\. \\*a\\* \\#b", {"P(1. *a* #b)"}},
    {"AllEighteenPunctuationCharacters", {text("!#()*+-.=[]\\_`{}|~")},
    "\\!\\#\\(\\)\\*\\+\\-\\.\\=\\[\\]\\\\\\_\\`\\{\\}\\|\\~", {"P(!#()*+-.=[]\\_`{}|~)"}},
    {"HtmlCharactersBecomeReferences", {text("a < b & c > d")}, "a &lt; b &amp; c &gt; d", {"P(a < b & c > d)"}},
    {"NulBecomesReference", {text(std::string("a\0b", 3))}, "a&#0;b", {"P(a\xEF\xBF\xBD" "b)"}},
    {"BlockSyntaxInTextStaysText",
    {text("# not a heading"), text("- not an item"), text("> not a quote"), text("---"), text("<div>")},
    "\\# not a heading\n\\- not an item\n&gt; not a quote\n\\-\\-\\-\n&lt;div&gt;",
    {"P(# not a heading\n- not an item\n> not a quote\n---\n<div>)"}},
    {"SetextUnderlineStaysText", {text("a\n===")}, "a\n\\=\\=\\=", {"P(a\n===)"}},
    {"CodeSpanAndFenceStayText", {text("`x`\n```")}, "\\`x\\`\n\\`\\`\\`", {"P(`x`\n```)"}},
    {"StrongKeepsOuterSpacesOutside", {{"text", {{"  bold  ", true}}}}, "  <strong>bold</strong>  ",
    {"P(<strong>bold</strong>)"}},
    {"StrongWrapsEmphasis", {{"text", {{"see", true, true}}}}, "<strong><em>see</em></strong>",
    {"P(<strong><em>see</em></strong>)"}},
    {"MarkedRunsBetweenPlainText", {{"text", {{"a "}, {"b", true}, {" c"}}}}, "a <strong>b</strong> c",
    {"P(a <strong>b</strong> c)"}},
    {"LinkWithMarks", {{"text", {{"see this", true, true, 7}}}},
    "[<strong><em>see this</em></strong>](<Other.md>)",
    {"P({link <Other.md>:<strong><em>see this</em></strong>})"}, {{note_id(7), "Other.md"}}},
    {"DestinationSpaceIsPercentEncoded", {linked("text", 7)}, "[text](<My%20Note--ab.md>)",
    {"P({link <My%20Note--ab.md>:text})"}, {{note_id(7), "My Note--ab.md"}}},
    {"DestinationAmpersandIsReference", {linked("x", 7)}, "[x](<a&amp;b.md>)", {"P({link <a&b.md>:x})"},
    {{note_id(7), "a&b.md"}}},
    {"DestinationNonAsciiIsPercentEncoded", {linked("x", 7)}, "[x](<caf%C3%A9.md>)", {"P({link <caf%C3%A9.md>:x})"},
    {{note_id(7), "caf\xC3\xA9.md"}}},
    {"DestinationBracketsAndPercent", {linked("x", 7)}, "[x](<a%3C%3E%28%29%5B%5D%20%25.md>)",
    {"P({link <a%3C%3E%28%29%5B%5D%20%25.md>:x})"}, {{note_id(7), "a<>()[] %25.md"}}},
    {"LinkAcrossLineFeeds", {linked("a\nb", 7)}, "[a](<d.md>)\n[b](<d.md>)",
    {"P({link <d.md>:a}\n{link <d.md>:b})"}, {{note_id(7), "d.md"}}},
    {"LinkOverBlanksOnlyHasNoLink", {linked("  ", 7)}, "  ", {}, {{note_id(7), "d.md"}}},
    {"LinkSchemesInAnyCase", {linked("a", 7), linked("b", 8), linked("c", 9)},
    "[a](<HTTP://x.org/a>)\n[b](<Https://x.org/b>)\n[c](<PALLIMER://note/x>)",
    {"P({link <HTTP://x.org/a>:a}\n{link <Https://x.org/b>:b}\n{link <PALLIMER://note/x>:c})"},
    {{note_id(7), "HTTP://x.org/a"}, {note_id(8), "Https://x.org/b"}, {note_id(9), "PALLIMER://note/x"}}},
    {"DestinationKeysInEveryUuidForm", {linked("a", 7), linked("b", 8), linked("c", 9), linked("d", 10)},
    "[a](<a.md>)\n[b](<b.md>)\n[c](<c.md>)\n[d](<d.md>)",
    {"P({link <a.md>:a}\n{link <b.md>:b}\n{link <c.md>:c}\n{link <d.md>:d})"},
    {{"e621e1f8-c36c-495a-93fc-000000000007", "a.md"},
     {"E621E1F8C36C495A93FC000000000008", "b.md"},
     {"{E621E1F8-C36C-495A-93FC-000000000009}", "c.md"},
     {"urn:uuid:E621E1F8-C36C-495A-93FC-00000000000A", "d.md"}}},
    {"TextAfterBulletProtectsLeadingSpaces", {block("bullet", "a"), text("  x")}, "- a\n\n&#32;&#32;x",
    {"UL[P(a)]", "P(  x)"}},
    {"TextAfterCheckboxProtectsLeadingSpaces", {{"checkbox", {{"a"}}, false}, text(" x")}, "- [ ] a\n\n&#32;x",
    {"UL[P([ ] a)]", "P( x)"}},
    {"TextAfterTextKeepsLeadingSpaces", {text("a"), text("  x")}, "a\n  x", {"P(a\nx)"}},
    {"FourLeadingSpacesAreProtected", {text("    code?")}, "&#32;&#32;&#32;&#32;code?", {"P(    code?)"}},
    {"LeadingTabIsProtected", {text("\tx")}, "&#9;x", {"P(\tx)"}},
    {"OnlyLeadingBlanksCount", {text("\xC2\xA0 x")}, "\xC2\xA0 x", {"P(\xC2\xA0 x)"}},
    {"HeadingCarriageReturnIsReference", {block("heading", "a\rb")}, "# a&#13;b", {"H1(a\rb)"}},
    {"TextKeepsRawCarriageReturn", {text("a\rb")}, "a\rb", {"P(a\nb)"}},
  };
  return cases;
}

class RenderingTable : public testing::TestWithParam<RenderingCase> {};

void PrintTo(const RenderingCase& c, std::ostream* out) { *out << c.name; }

TEST_P(RenderingTable, RendersAndCommonMarkReadsIntendedBlocks) {
  const RenderingCase& c = GetParam();
  // The version follows from the blocks, so rows with text only are exported as version 1 and the
  // others as version 2.
  ExportResult result = export_document(document_json(c.blocks), c.destinations);
  // Must stop the test here, because the std::get below would throw on an error. The std::get in
  // the message is evaluated only when the check fails, and then the result holds the error.
  ASSERT_TRUE(std::holds_alternative<ExportedDocument>(result))
    << "error " << static_cast<int>(std::get<ExportError>(result));
  const std::string& markdown = std::get<ExportedDocument>(result).markdown;
  EXPECT_EQ(markdown, c.markdown);
  // Reports which block differs, where comparing whole vectors would only print both.
  EXPECT_THAT(commonmark_outline(markdown), testing::ElementsAreArray(c.outline));
}

INSTANTIATE_TEST_SUITE_P(Export, RenderingTable, testing::ValuesIn(rendering_cases()),
            [](const auto& info) { return info.param.name; });

// ASSERT macros work only in functions that return void, so this uses EXPECT and hands back an
// empty document on failure. The caller's own checks then fail normally instead of meeting an
// exception.
ExportedDocument exported(const std::vector<BlockInput>& blocks, const LinkDestinations& destinations = {}) {
  ExportResult result = export_document(document_json(blocks), destinations);
  EXPECT_TRUE(std::holds_alternative<ExportedDocument>(result));
  return std::holds_alternative<ExportedDocument>(result) ? std::get<ExportedDocument>(result) : ExportedDocument{};
}

// The asterisk stays unescaped, and marks and link leave no trace. Three containers are joined by
// two line feeds; the last container is empty, which is why the text ends in one. The link still
// needs its map entry, since the same call renders the Markdown.
TEST(PlainText, JoinsContainersAndRunsWithoutMarkup) {
  ExportedDocument doc = exported({block("heading", "Plan*"), {"text", {{"a ", true}, {"b", false, false, 7}}}, {"text", {}}},
                  {{note_id(7), "b.md"}});
  EXPECT_EQ(doc.plainText, "Plan*\na b\n");
}

// Empty text still splits into one empty line. The title search passes over it and runs off the
// end, which selects both fallback texts.
TEST(Summaries, EmptyDocumentIsNewNote) {
  ExportedDocument doc = exported({});
  EXPECT_EQ(doc.markdown, "");
  EXPECT_EQ(doc.plainText, "");
  EXPECT_EQ(doc.title, "New Note");
  EXPECT_EQ(doc.preview, "No additional text");
}

// The first two lines trim to nothing, so " T " gives the title. The lines after it, "", "a" and
// "b", are joined by spaces into " a b", and trimming removes the space left by the empty one.
TEST(Summaries, TitleIsFirstNonBlankLineAndPreviewTheRest) {
  ExportedDocument doc = exported({text("  \t"), {"text", {}}, text(" T "), {"text", {}}, text("a"), text("b")});
  EXPECT_EQ(doc.title, "T");
  EXPECT_EQ(doc.preview, "a b");
}

TEST(Summaries, SingleLineHasNoPreview) {
  EXPECT_EQ(exported({text("only")}).preview, "No additional text");
  // U+200B is not white space in Unicode's sense; the preview's trimming adds it, so this second
  // line counts as empty.
  EXPECT_EQ(exported({text("only"), text(" \xE2\x80\x8B ")}).preview, "No additional text");
}

TEST(Summaries, NoBreakAndZeroWidthSpacesAreNotATitle) {
  ExportedDocument doc = exported({text("\xC2\xA0\xE2\x80\x8B\xC2\xA0"), text("real")});
  EXPECT_EQ(doc.title, "real");
}

// Each family is one cluster of five code points, three people and two joiners, in 18 bytes.
// Counting bytes or code points would cut the title short or through a family. Each line is longer
// than its limit, 100 against 80 and 200 against 120.
TEST(Summaries, TitleAndPreviewAreCutByGraphemeClusters) {
  std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one cluster
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += family;
  std::string long_preview(200, 'p');
  ExportedDocument doc = exported({text(long_title), text(long_preview)});
  std::string expected_title;
  for (int i = 0; i < 80; ++i) expected_title += family;
  EXPECT_EQ(doc.title, expected_title);
  EXPECT_EQ(doc.preview, std::string(120, 'p'));
}

// The pair forms a single cluster, so the line feed is not one of its own and the text is a single
// line. All of it becomes the title, with the pair kept inside, and nothing is left for the
// preview.
TEST(Summaries, CarriageReturnLineFeedDoesNotEndALine) {
  ExportedDocument doc = exported({text("a\r\nb")});
  EXPECT_EQ(doc.title, "a\r\nb");
  EXPECT_EQ(doc.preview, "No additional text");
}

// The letter and its combining accent U+0301 come from separate runs with equal marks, and neither
// has anything to compose alone. Composition must therefore work on the joined text to give the
// single U+00E9.
TEST(Summaries, DecomposedTextIsComposedBeforeRendering) {
  ExportedDocument doc = exported({{"text", {{"e"}, {"\xCC\x81"}}}});
  EXPECT_EQ(doc.markdown, "\xC3\xA9");
  EXPECT_EQ(doc.title, "\xC3\xA9");
}

}  // namespace
