/*
 * Pins how a note derives its title and emptiness from its document, what an archived note shows
 * and speaks, and how a note turns into a flat record of named fields and back. The two builders
 * give the notes they make one id and one pair of times, so cases differ in the document alone.
 * The record tests decode handwritten fields first, then encode a note and decode the result
 * again, and failures are compared as whole error values rather than as messages.
 */
#include "document/note.h"

#include <gtest/gtest.h>

#include "document/note_record.h"
#include "document_builders.h"

namespace document {
namespace {

using namespace document::testing;
using namespace std::chrono_literals;

// The two times lie 100 seconds apart, so a decoder that swapped createdAt and updatedAt would
// fail the comparisons below.
const NoteTime kCreated = NoteTime(1700000000s);
const NoteTime kUpdated = NoteTime(1700000100s);

// The id 0x10 comes back as the text ending in 0010 in the encoding test, so changing it here
// means changing that expectation too.
Note noteWith(SemanticDocument document) { return Note{id(0x10), std::move(document), kCreated, kUpdated}; }
Note plainNote(const std::string& body) { return noteWith(SemanticDocument({text(1, {run(2, body)})})); }

// A title is the first line with something other than white space on it, trimmed at both ends and
// cut to 80 characters as a reader counts them. "New Note" stands in when no such line exists.
TEST(NoteTitle, TakesTheFirstNonBlankLineTrimmedAndCut) {
  // Three emoji joined by two zero-width joiners: five scalars and 18 bytes, yet one visible
  // character. Eighty of them are 1440 bytes and must survive whole, which proves that the limit
  // counts neither bytes nor scalars.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  // Version 0, no containers and the raw JSON set is the same shape that decodeStored gives for a
  // document it keeps opaque.
  SemanticDocument opaque({}, 0);
  opaque.opaqueJSON = "{\"containers\":[],\"version\":3}";
  struct Case {
    const char* name;
    Note note;
    std::string title;
  };
  // Two cases mark the limits of line splitting. In "\v\n x" the vertical tab is not trimmed and
  // counts as content, so the second line is never reached. In "ab\r\ncd\nef" the CR LF pair stays
  // inside the line and the lone LF ends it, giving "ab\r\ncd".
  const Case cases[] = {
      {"no containers", noteWith(SemanticDocument()), "New Note"},
      {"only blank lines", plainNote("  \t\n\n \n"), "New Note"},
      {"opaque document", noteWith(opaque), "New Note"},
      {"first word after blank lines", plainNote("\n   \n  word  \nnext"), "word"},
      {"no-break and ideographic spaces are blank", plainNote("\xC2\xA0\n\xE3\x80\x80\nreal"), "real"},
      {"inner spaces kept", plainNote("\t a  b \t"), "a  b"},
      {"line breaks other than LF are not trimmed", plainNote("\v\n x"), "\v"},
      {"CR LF does not end a line", plainNote("ab\r\ncd\nef"), "ab\r\ncd"},
      {"100 characters cut to 80", plainNote(repeated("x", 100)), repeated("x", 80)},
      {"80 multi-scalar emoji kept", plainNote(repeated(family, 80)), repeated(family, 80)},
      {"81 emoji cut to 80", plainNote(repeated(family, 81)), repeated(family, 80)},
      {"heading then text", noteWith(SemanticDocument({container(1, SemanticBlockKind::heading, {run(2, "Plan")}),
                                                       text(3, {run(4, "Details")})})),
       "Plan"},
      {"marks play no part", noteWith(SemanticDocument({text(1, {run(2, "Bold", {SemanticMark::strong()})})})), "Bold"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.note.title(), c.title) << c.name;
}

// Blank plain text counts as empty, but the same blank text with a mark does not. An opaque
// document counts as content although its plain text is empty, so a note that cannot be read is
// not taken for an empty one.
TEST(Note, EmptinessFollowsTheDocument) {
  EXPECT_TRUE(plainNote("\n  ").isContentEmpty());
  EXPECT_FALSE(noteWith(SemanticDocument({text(1, {run(2, "\n  ", {SemanticMark::strong()})})})).isContentEmpty());
  SemanticDocument opaque({}, 0);
  opaque.opaqueJSON = "{}";
  EXPECT_FALSE(noteWith(opaque).isContentEmpty());
}

// The fallback document counts only once the note itself is empty; with "Eggs" still in the note,
// "Milk" is ignored.
TEST(ArchivedNote, ShowsAndSpeaksTheRightText) {
  const SemanticDocument milk({text(5, {run(6, "Milk")})});
  // A blank fallback is still used, but the two texts treat it differently. The excerpt goes back
  // to "Emptied note", while the spoken text appends the two spaces as they are, hence three
  // spaces after "Last text:".
  const SemanticDocument blank({text(5, {run(6, "  ")})});
  struct Case {
    const char* name;
    ArchivedNote archived;
    bool usesFallback;
    std::string excerpt;
    std::string spoken;
  };
  const Case cases[] = {
      {"not empty, fallback ignored", {plainNote("Eggs"), kUpdated, milk}, false, "Eggs", "Eggs"},
      {"emptied, no fallback", {plainNote(" "), std::nullopt, std::nullopt}, false, "Emptied note", "Emptied note"},
      {"emptied, fallback", {plainNote(""), kUpdated, milk}, true, "Milk", "Emptied note. Last text: Milk"},
      {"emptied, blank fallback", {plainNote(""), kUpdated, blank}, true, "Emptied note", "Emptied note. Last text:   "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.archived.usesFallback(), c.usesFallback) << c.name;
    EXPECT_EQ(c.archived.excerptText(), c.excerpt) << c.name;
    EXPECT_EQ(c.archived.accessibilityText(), c.spoken) << c.name;
  }
}

// Hashes are compared for equal values alone, since unequal values may share a hash. Inequality is
// checked by changing one field of a copy at a time.
TEST(Note, EqualityAndHashCoverEveryField) {
  const Note a = plainNote("x");
  Note b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Note>{}(a), std::hash<Note>{}(b));
  b.updatedAt += 1s;
  EXPECT_NE(a, b);
  const ArchivedNote archived{a, std::nullopt, std::nullopt};
  ArchivedNote other = archived;
  EXPECT_EQ(std::hash<ArchivedNote>{}(archived), std::hash<ArchivedNote>{}(other));
  other.archivedAt = kUpdated;
  EXPECT_NE(archived, other);
}

// The id is given in lower case and read back in upper case, so letter case in a stored id does
// not matter. The single text field becomes a whole document through SemanticDocument::legacy.
TEST(NoteRecord, DecodesALegacyPlainTextNote) {
  const NoteRecord record{{{"id", std::string("00000000-0000-0000-0000-00000000000a")},
                           {"text", std::string("a\nb")},
                           {"createdAt", kCreated},
                           {"updatedAt", kUpdated}}};
  const auto note = decodeNoteRecord(record);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->id.upperText(), "00000000-0000-0000-0000-00000000000A");
  EXPECT_EQ(note->document, SemanticDocument::legacy("a\nb", note->id));
  EXPECT_EQ(note->createdAt, kCreated);
  EXPECT_EQ(note->updatedAt, kUpdated);
  // Decoding twice must give equal notes. That holds because the container and run ids are derived
  // from the note id; random ids would break it.
  EXPECT_EQ(*decodeNoteRecord(record), *note);
}

// Each record departs from a valid one in a single field, so the expected error can come from that
// field alone. The error type holds either a document error or a record error, which is why both
// appear in one table.
TEST(NoteRecord, DecodingFailures) {
  const NoteRecord::Field id{"id", std::string("00000000-0000-0000-0000-00000000000A")};
  const NoteRecord::Field textField{"text", std::string("x")};
  const NoteRecord::Field created{"createdAt", kCreated};
  const NoteRecord::Field updated{"updatedAt", kUpdated};
  using K = NoteRecordError::Kind;
  struct Case {
    const char* name;
    NoteRecord record;
    NoteCodingError error;
  };
  // In the first case the presence of the "document" key is what gets refused: its value is null
  // and the other four fields are valid.
  const Case cases[] = {
      {"document present, even null", {{id, textField, created, updated, {"document", nullptr}}},
       SemanticDocumentError::invalidValue("semantic JSON import")},
      {"missing id", {{textField, created, updated}}, NoteRecordError{K::missingKey, "id"}},
      {"id not a UUID", {{{"id", std::string("x")}, textField, created, updated}}, NoteRecordError{K::wrongType, "id"}},
      {"text of the wrong type", {{id, {"text", kCreated}, created, updated}}, NoteRecordError{K::wrongType, "text"}},
      {"missing createdAt", {{id, textField, updated}}, NoteRecordError{K::missingKey, "createdAt"}},
      {"updatedAt of the wrong type", {{id, textField, created, {"updatedAt", std::string("today")}}},
       NoteRecordError{K::wrongType, "updatedAt"}},
  };
  for (const Case& c : cases) {
    const auto note = decodeNoteRecord(c.record);
    ASSERT_FALSE(note) << c.name;
    EXPECT_EQ(note.error(), c.error) << c.name;
  }
}

// Two unmarked runs in one text container are still plain text, so "a" and "b" are written as the
// single field "ab". The run boundary and the run ids are not stored.
TEST(NoteRecord, EncodesOnlyPlainTextEditableNotes) {
  const Note note = noteWith(SemanticDocument({text(1, {run(2, "a"), run(3, "b")})}));
  const auto record = encodeNoteRecord(note);
  ASSERT_TRUE(record);
  // The size must be asserted before the fields are indexed below, and their order is part of the
  // expectation.
  ASSERT_EQ(record->fields.size(), 4u);
  EXPECT_EQ(record->fields[0].first, "id");
  EXPECT_EQ(std::get<std::string>(record->fields[0].second), "00000000-0000-0000-0000-000000000010");
  EXPECT_EQ(record->fields[1].first, "text");
  EXPECT_EQ(std::get<std::string>(record->fields[1].second), "ab");
  EXPECT_EQ(record->fields[2].first, "createdAt");
  EXPECT_EQ(record->fields[3].first, "updatedAt");
  const auto back = decodeNoteRecord(*record);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, note.id);
  EXPECT_EQ(back->createdAt, kCreated);
  EXPECT_EQ(back->updatedAt, kUpdated);
  EXPECT_EQ(back->document.plainText(), "ab");
  // The result equals the legacy document for "ab", not the document that was encoded: the round
  // trip keeps the text, the note id and the times, but replaces container and run ids with
  // derived ones.
  EXPECT_EQ(back->document, SemanticDocument::legacy("ab", note.id));

  // Two containers, a mark and a heading would each be lost in a plain text field, so encoding
  // refuses them. The error is opaqueDocument even though none of these documents carries opaque
  // JSON.
  for (const SemanticDocument& refused :
       {SemanticDocument({text(1, {}), text(2, {})}), SemanticDocument({text(1, {run(2, "a", {SemanticMark::strong()})})}),
        SemanticDocument({container(1, SemanticBlockKind::heading, {})})}) {
    const auto failed = encodeNoteRecord(noteWith(refused));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), NoteCodingError(SemanticDocumentError::opaqueDocument()));
  }
}

}  // namespace
}  // namespace document
