/*
 * Pins the document model itself: derived identifiers, the one-run document made from legacy text,
 * the version rule, the editing predicates, block kind names, error wording and equality.
 * Identifiers come first because the legacy document is built on them, and the same two expected
 * ids appear in both tests. Documents are built in memory through the shared builders, so nothing
 * here goes through the JSON decoder.
 */
#include "document/semantic_document.h"

#include <gtest/gtest.h>

#include "document/deterministic_uuid.h"
#include "document_builders.h"

namespace document {
namespace {

using namespace document::testing;

// The same id is spelled out in the two legacy seeds of the table below, which is why the legacy
// document of this note must carry exactly those two results.
const Uuid kNoteA = *Uuid::parse("00000000-0000-0000-0000-00000000000A");

// The results are fixed because derived ids must stay the same between runs and builds. A change
// in the derivation would give the same legacy text new container and run ids, and documents that
// used to be equal would differ.
TEST(DeterministicUuid, ReproducesThePersistedIdentifiers) {
  struct Case {
    std::string seed;
    const char* uuid;
  };
  const Case cases[] = {
      {"", "25232284-E49C-52CB-A49C-F2CB25232284"},
      {"abc", "4B574105-19A2-5FE7-A208-84A09F07902B"},
      {"legacy-container:00000000-0000-0000-0000-00000000000A", "11CD0971-0AD9-51BE-A6F1-18AA2AC70500"},
      {"legacy-run:00000000-0000-0000-0000-00000000000A", "235DE62E-383C-5DD6-A6F1-18AA2A52BF8B"},
  };
  for (const Case& c : cases) EXPECT_EQ(deterministicUUID(c.seed).upperText(), c.uuid) << c.seed;
}

// In the 8-4-4-4-12 text form, index 14 is the version digit and index 19 the variant digit, where
// 8, 9, A or B means the top two bits are 10. Index 20 is the second digit of that same byte, and
// an even digit means its lowest bit is clear, as in A6.
TEST(DeterministicUuid, AlwaysCarriesVersionFiveAndAnEvenVariantByte) {
  for (int i = 0; i < 500; ++i) {
    const std::string text = deterministicUUID("seed " + std::to_string(i)).upperText();
    EXPECT_EQ(text[14], '5') << text;
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_NE(std::string("02468ACE").find(text[20]), std::string::npos) << text;
  }
}

// Line feeds do not split legacy text: "a\nb" stays one run in one text container, which keeps the
// version at 1.
TEST(SemanticDocument, LegacyDocumentHoldsTheWholeTextInOneRunUnderDerivedIdentifiers) {
  const SemanticDocument document = SemanticDocument::legacy("a\nb", kNoteA);
  EXPECT_EQ(document.version, 1);
  ASSERT_EQ(document.containers.size(), 1u);
  const SemanticContainer& container = document.containers[0];
  EXPECT_EQ(container.id.upperText(), "11CD0971-0AD9-51BE-A6F1-18AA2AC70500");
  EXPECT_EQ(container.kind, SemanticBlockKind::text);
  EXPECT_FALSE(container.checked);
  ASSERT_EQ(container.runs.size(), 1u);
  EXPECT_EQ(container.runs[0].id.upperText(), "235DE62E-383C-5DD6-A6F1-18AA2A52BF8B");
  EXPECT_EQ(container.runs[0].text, "a\nb");
  EXPECT_TRUE(container.runs[0].marks.empty());

  // Empty text still yields one run with empty text, unlike decoding stored JSON, which drops
  // empty runs.
  const SemanticDocument empty = SemanticDocument::legacy("", kNoteA);
  ASSERT_EQ(empty.containers.at(0).runs.size(), 1u);
  EXPECT_EQ(empty.containers[0].runs[0].text, "");

  // An e followed by the combining acute U+0301 (three bytes) is stored as the single letter
  // U+00E9 (two bytes), so legacy text is composed when the document is made.
  EXPECT_EQ(SemanticDocument::legacy("e\xCC\x81", kNoteA).containers[0].runs[0].text, "\xC3\xA9");
  EXPECT_EQ(SemanticDocument::legacy("x", kNoteA), SemanticDocument::legacy("x", kNoteA));
  // The seeds contain the note id, so another note gets other container and run ids.
  const SemanticDocument other = SemanticDocument::legacy("x", id(11));
  EXPECT_NE(other.containers[0].id, document.containers[0].id);
  EXPECT_NE(other.containers[0].runs[0].id, document.containers[0].runs[0].id);
}

// Without a given version, a document is version 1 while it holds text containers alone, and marks
// do not raise it. One heading, bullet or checkbox among the containers is enough for version 2.
TEST(SemanticDocument, DerivesItsVersionFromBlockKindsUnlessGivenOne) {
  EXPECT_EQ(SemanticDocument().version, 1);
  EXPECT_EQ(SemanticDocument({text(1, {run(2, "a", {SemanticMark::strong()})})}).version, 1);
  for (const SemanticBlockKind kind : {SemanticBlockKind::heading, SemanticBlockKind::bullet, SemanticBlockKind::checkbox}) {
    EXPECT_EQ(SemanticDocument({text(1, {}), container(2, kind, {})}).version, 2);
  }
  // A given version is kept as it is, even one the editor cannot handle; 7 is stored and makes the
  // document not editable.
  const SemanticDocument seven({text(1, {})}, 7);
  EXPECT_EQ(seven.version, 7);
  EXPECT_FALSE(seven.isEditable());
}

// The plain text predicate is the narrower of the two: each case that passes it is editable as
// well, but not the other way round.
TEST(SemanticDocument, EditabilityPredicates) {
  SemanticDocument opaque;
  opaque.opaqueJSON = "{}";
  struct Case {
    const char* name;
    SemanticDocument document;
    bool editable;
    bool plainTextEditable;
  };
  // A document with no containers is editable but not plain text editable, since that needs
  // exactly one text container. The container may have no runs or several unmarked ones. Versions
  // 0 and 3 fail on the version alone, as their content matches a case that passes.
  const Case cases[] = {
      {"no containers", SemanticDocument(), true, false},
      {"opaque", opaque, false, false},
      {"version 0", SemanticDocument({text(1, {})}, 0), false, false},
      {"version 3", SemanticDocument({text(1, {})}, 3), false, false},
      {"emphasis", SemanticDocument({text(1, {run(2, "a", {SemanticMark::emphasis()})})}), false, false},
      {"one text container without runs", SemanticDocument({text(1, {})}), true, true},
      {"one plain run", SemanticDocument({text(1, {run(2, "a"), run(3, "b")})}), true, true},
      {"two text containers", SemanticDocument({text(1, {}), text(2, {})}), true, false},
      {"one heading", SemanticDocument({container(1, SemanticBlockKind::heading, {})}), true, false},
      {"a note link", SemanticDocument({text(1, {run(2, "a", {link(3, 4)})})}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.document.isEditable(), c.editable) << c.name;
    EXPECT_EQ(c.document.isPlainTextEditable(), c.plainTextEditable) << c.name;
  }
}

// Names and kinds must map both ways, because the names are what the stored JSON holds. Matching
// is exact: a capital letter, a trailing space or a shortened name is refused, and "note_link"
// names a mark, not a block.
TEST(SemanticBlockKind, RawValuesMatchExactly) {
  ASSERT_EQ(std::size(kAllSemanticBlockKinds), 4u);
  const char* const names[] = {"text", "heading", "bullet", "checkbox"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rawValue(kAllSemanticBlockKinds[i]), names[i]);
    EXPECT_EQ(semanticBlockKind(names[i]), kAllSemanticBlockKinds[i]);
  }
  for (const char* refused : {"Checkbox", "check", "checkbox ", "", "note_link"}) {
    EXPECT_FALSE(semanticBlockKind(refused)) << refused;
  }
}

// The decoding tests compare these same sentences, so a change of wording here breaks expectations
// there as well.
TEST(SemanticDocumentError, DescribesEachCase) {
  struct Case {
    SemanticDocumentError error;
    const char* description;
  };
  const Case cases[] = {
      {SemanticDocumentError::duplicateKey("kind"), "Duplicate semantic JSON key kind."},
      {SemanticDocumentError::invalidValue("checked"), "Invalid semantic value: checked."},
      {SemanticDocumentError::duplicateIdentity("00000000-0000-0000-0000-00000000000A"),
       "Duplicate semantic identity 00000000-0000-0000-0000-00000000000A."},
      {SemanticDocumentError::invalidJSON(), "Invalid semantic JSON."},
      {SemanticDocumentError::unsupportedVersion(), "Unsupported semantic document version."},
      {SemanticDocumentError::contradictoryMarks(), "Contradictory semantic marks."},
      {SemanticDocumentError::opaqueDocument(), "An opaque document cannot be newly encoded."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.description(), c.description);
  EXPECT_EQ(SemanticDocumentError::invalidValue("a"), SemanticDocumentError::invalidValue("a"));
  // The detail is the same "a" in both, so the kind of error must take part in the comparison.
  EXPECT_NE(SemanticDocumentError::invalidValue("a"), SemanticDocumentError::duplicateKey("a"));
}

// The two spellings of the accented letter differ in bytes but count as the same text. Their
// hashes must then match too, or a hash container could hold both as separate keys.
TEST(SemanticDocument, EqualityAndHashFollowCanonicalEquivalence) {
  const SemanticDocument decomposed({text(1, {run(2, "e\xCC\x81")})});
  const SemanticDocument composed({text(1, {run(2, "\xC3\xA9")})});
  EXPECT_EQ(decomposed, composed);
  EXPECT_EQ(std::hash<SemanticDocument>{}(decomposed), std::hash<SemanticDocument>{}(composed));
  EXPECT_NE(composed, SemanticDocument({text(1, {run(2, "e")})}));
  EXPECT_NE(composed, SemanticDocument({text(1, {run(2, "\xC3\xA9", {SemanticMark::strong()})})}));
  // The links differ in their second argument alone, so equality must look inside a mark and not
  // just at its kind.
  EXPECT_NE(SemanticDocument({text(1, {run(2, "a", {link(3, 4)})})}), SemanticDocument({text(1, {run(2, "a", {link(3, 5)})})}));

  // Opaque documents compare by their exact bytes: one trailing space makes them differ. The last
  // check has the same version and containers on both sides, leaving the raw JSON as the only
  // difference.
  SemanticDocument opaqueA({}, 0), opaqueB({}, 0);
  opaqueA.opaqueJSON = "{\"version\":3}";
  opaqueB.opaqueJSON = "{\"version\":3} ";
  EXPECT_NE(opaqueA, opaqueB);
  EXPECT_NE(opaqueA, SemanticDocument({}, 0));
}

}  // namespace
}  // namespace document
