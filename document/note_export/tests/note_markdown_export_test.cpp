/*
 * Checks what exporting a note as Markdown yields: the text, the file name, or the error when
 * there is nothing to export. Most tests build a small note, pass it to NoteMarkdownExport::make
 * with a list of known notes, and compare the Markdown byte for byte. Several also run the result
 * through commonmark_outline, which shows that the text reads back with the intended structure.
 * The known notes matter only for links, whose destinations are built from the linked notes'
 * titles. A table of titles covers the file name rule, and the last test covers reading file
 * contents as UTF-8.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document/markdown_export/tests/commonmark_outline.h"
#include "document/note_export/note_markdown_export.h"
#include "document/tests/document_builders.h"

namespace document {
namespace {

using document::testing::container;
using document::testing::id;
using document::testing::link;
using document::testing::repeated;
using document::testing::run;
using document::testing::text;

// Written in upper case here, while the expected file names carry it in lower case.
const Uuid kPlanID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// The two times stay value-initialised, as none of the expectations here depend on them.
Note noteWith(const Uuid& noteID, std::vector<SemanticContainer> containers) {
  return Note{noteID, SemanticDocument(std::move(containers)), {}, {}};
}

// A note has no title field here: the text of its first block serves as the title.
Note titled(const Uuid& noteID, std::string title) { return noteWith(noteID, {text(90, {run(91, std::move(title))})}); }

// Uses EXPECT because ASSERT needs a function returning void. After a failed export it returns an
// empty string, so the caller's comparison fails as well instead of reading a missing result.
std::string exportedMarkdown(const Note& note, const std::vector<Note>& known = {}) {
  auto made = NoteMarkdownExport::make(note, known);
  EXPECT_TRUE(made.hasValue());
  return made ? made->document.markdown : std::string();
}

TEST(NoteMarkdownExport, ExportsMarkdownUnderTheNoteFileName) {
  Note note = noteWith(kPlanID, {container(1, SemanticBlockKind::heading, {run(2, "Plan: Q3 / Q4")}),
                                 container(3, SemanticBlockKind::bullet, {run(4, "ship *it*")})});
  auto made = NoteMarkdownExport::make(note, {});
  ASSERT_TRUE(made.hasValue());
  // Both asterisks are escaped, since a bare *it* would read as emphasis; the outline below shows
  // them as plain text again.
  EXPECT_EQ(made->document.markdown, "# Plan: Q3 / Q4\n\n- ship \\*it\\*");
  EXPECT_EQ(commonmark_outline(made->document.markdown), (std::vector<std::string>{"H1(Plan: Q3 / Q4)", "UL[P(ship *it*)]"}));
  // The colon and the slash each become a hyphen and the spaces stay, so "Q3 / Q4" turns into "Q3
  // - Q4".
  EXPECT_EQ(made->filename, "Plan- Q3 - Q4--e621e1f8-c36c-495a-93fc-0c247a3e6e5f.md");
}

TEST(NoteMarkdownExport, RefusesAnOpaqueDocumentBeforeEncoding) {
  Note note = titled(kPlanID, "x");
  // The opaque JSON alone causes the refusal: the note still has one ordinary text block that
  // could be exported.
  note.document.opaqueJSON = "{\"version\":9}";
  auto made = NoteMarkdownExport::make(note, {});
  ASSERT_FALSE(made.hasValue());
  EXPECT_EQ(made.error(), NoteMarkdownExport::Error(NoteMarkdownExport::Failure::unsupportedDocument));
  EXPECT_EQ(description(made.error()), "This note contains content this version of Pallimer cannot export.");
}

TEST(NoteMarkdownExport, PassesOnTheCodecError) {
  // Two containers with one id cannot be normalised.
  Note note = noteWith(kPlanID, {text(1, {run(2, "a")}), text(1, {run(3, "b")})});
  auto made = NoteMarkdownExport::make(note, {});
  ASSERT_FALSE(made.hasValue());
  // The error is a variant: a codec failure keeps its own type instead of being turned into one of
  // the export's Failure values.
  ASSERT_TRUE(std::holds_alternative<SemanticDocumentError>(made.error()));
  EXPECT_EQ(std::get<SemanticDocumentError>(made.error()).kind(), SemanticDocumentError::Kind::duplicateIdentity);
}

TEST(NoteMarkdownExport, LinksPointAtTheLinkedNotesFileNames) {
  // Note 0xCD is known, note 0xFF is not; the second link to 0xCD reuses its destination.
  Note note = noteWith(kPlanID, {text(1, {run(2, "see", {link(50, 0xCD)}), run(3, " and "),
                                           run(4, "gone", {link(51, 0xFF)}), run(5, " "), run(6, "again", {link(52, 0xCD)})})});
  // A link to an unknown note is still written, with "Note" in place of the title. The space in
  // "Other note" becomes %20 in the destination.
  EXPECT_EQ(exportedMarkdown(note, {titled(id(0xCD), "Other note")}),
            "[see](<Other%20note--00000000-0000-0000-0000-0000000000cd.md>) and "
            "[gone](<Note--00000000-0000-0000-0000-0000000000ff.md>) "
            "[again](<Other%20note--00000000-0000-0000-0000-0000000000cd.md>)");
  EXPECT_EQ(commonmark_outline(exportedMarkdown(note, {titled(id(0xCD), "Other note")})),
            std::vector<std::string>{"P({link <Other%20note--00000000-0000-0000-0000-0000000000cd.md>:see} and "
                                     "{link <Note--00000000-0000-0000-0000-0000000000ff.md>:gone} "
                                     "{link <Other%20note--00000000-0000-0000-0000-0000000000cd.md>:again})"});
}

TEST(NoteMarkdownExport, LinkToItselfUsesTheCurrentTitle) {
  Note note = noteWith(id(0xAA), {text(1, {run(2, "Now")}), text(3, {run(4, "me", {link(50, 0xAA)})})});
  // The known list holds the exported note itself under an older title. The link has to use "Now",
  // from the note being exported, and not "Then".
  Note olderCopy = titled(id(0xAA), "Then");
  const std::string markdown = exportedMarkdown(note, {olderCopy});
  // The two text blocks are joined by a single line break, so the outline shows one paragraph
  // rather than two.
  EXPECT_EQ(markdown, "Now\n[me](<Now--00000000-0000-0000-0000-0000000000aa.md>)");
  EXPECT_EQ(commonmark_outline(markdown),
            std::vector<std::string>{"P(Now\n{link <Now--00000000-0000-0000-0000-0000000000aa.md>:me})"});
}

TEST(NoteMarkdownExport, LaterKnownNoteWithSameIdWins) {
  Note note = noteWith(kPlanID, {text(1, {run(2, "x", {link(50, 0xCD)})})});
  // Both entries have the same id, so the order of the list decides, and the last one gives the
  // title.
  const std::string markdown = exportedMarkdown(note, {titled(id(0xCD), "First"), titled(id(0xCD), "Second")});
  EXPECT_EQ(markdown, "[x](<Second--00000000-0000-0000-0000-0000000000cd.md>)");
  EXPECT_EQ(commonmark_outline(markdown),
            std::vector<std::string>{"P({link <Second--00000000-0000-0000-0000-0000000000cd.md>:x})"});
}

TEST(NoteMarkdownExport, ExportErrorsDescribeThemselvesByQualifiedCaseName) {
  using semantic_export::ExportError;
  EXPECT_EQ(description(ExportError::Malformed), "PallimerSemanticExport.ExportError.Malformed");
  EXPECT_EQ(description(ExportError::Unsupported), "PallimerSemanticExport.ExportError.Unsupported");
  EXPECT_EQ(description(ExportError::LinkDestination), "PallimerSemanticExport.ExportError.LinkDestination");
}

struct FileNameCase {
  // Becomes the last part of the generated test's name, so it has to be unique and may hold no
  // spaces or punctuation.
  std::string name;
  std::string title;
  std::string titlePart;  // what precedes "--<id>.md"
};

class FileNameRule : public ::testing::TestWithParam<FileNameCase> {};

// The id is the same for every row, so only the part made from the title varies.
TEST_P(FileNameRule, BuildsTheTitlePart) {
  const FileNameCase& c = GetParam();
  EXPECT_EQ(NoteMarkdownExport::filenameFor(c.title, kPlanID), c.titlePart + "--e621e1f8-c36c-495a-93fc-0c247a3e6e5f.md");
}

// Two scalars of four bytes each that form one visible character. The title part is limited to 120
// bytes and cut only between clusters: after 115 letters the flag would end at 123 and is dropped
// whole, after 112 it ends at exactly 120 and stays.
const std::string kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // one cluster of 8 bytes

// Cutting comes before trimming: 118 spaces and "abc" are cut to 118 spaces and "ab", which trims
// to "ab". Each replaced character gives its own hyphen, so "a//b" becomes "a--b", and a title
// with nothing left after trimming becomes "Note". The literal before "d" is split because the
// hexadecimal escape would otherwise take the d as another digit.
INSTANTIATE_TEST_SUITE_P(
    NoteMarkdownExport, FileNameRule,
    ::testing::Values(FileNameCase{"WorkedExample", "Plan: Q3 / Q4", "Plan- Q3 - Q4"},
                      FileNameCase{"Empty", "", "Note"},
                      FileNameCase{"DotsAndSpaces", ". . ..  .", "Note"},
                      FileNameCase{"DotsAroundWord", "...Report...", "Report"},
                      FileNameCase{"OuterSpaces", " a b ", "a b"},
                      FileNameCase{"EveryForbiddenCharacter", "a/\\:<>\"|?*#%b", "a-----------b"},
                      FileNameCase{"RunsAreNotCollapsed", "a//b", "a--b"},
                      FileNameCase{"ControlsAndFormatCharacters", "a\tb\nc\xE2\x80\x8D" "d", "a-b-c-d"},
                      FileNameCase{"TwoHundredAsciiLetters", std::string(200, 'q'), std::string(120, 'q')},
                      FileNameCase{"TwoByteLettersCutWhole", repeated("\xC3\xA9", 60) + "x", repeated("\xC3\xA9", 60)},
                      FileNameCase{"ClusterCrossingTheLimitIsDropped", std::string(115, 'a') + kFlag, std::string(115, 'a')},
                      FileNameCase{"ClusterEndingAtTheLimitStays", std::string(112, 'a') + kFlag, std::string(112, 'a') + kFlag},
                      FileNameCase{"CutCountsLeadingSpaces", std::string(118, ' ') + "abc", "ab"},
                      FileNameCase{"NoBreakSpaceIsTrimmed", "\xC2\xA0x\xE2\x80\xA8", "x"}),
    [](const auto& info) { return info.param.name; });

TEST(MarkdownFileDocument, ReadsUtf8AndRefusesOtherBytes) {
  auto read = MarkdownFileDocument::fromFileContents("# caf\xC3\xA9\n");
  ASSERT_TRUE(read.hasValue());
  // The contents come back unchanged, including the final line break.
  EXPECT_EQ(read->fileContents(), "# caf\xC3\xA9\n");
  // The byte E9 opens a three-byte sequence in UTF-8, and nothing follows it here, so the text is
  // invalid.
  auto refused = MarkdownFileDocument::fromFileContents("caf\xE9");
  ASSERT_FALSE(refused.hasValue());
  EXPECT_EQ(static_cast<int>(refused.error()), 261);
  EXPECT_EQ(MarkdownFileDocument::contentType(), "text/markdown");
}

}  // namespace
}  // namespace document
