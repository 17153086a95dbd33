/*
 * Pins the three outcomes of decoding stored JSON: a readable document in normalised form, an
 * opaque document that keeps the input bytes, or an error that names the faulty part. Many inputs
 * are built by three nested helpers, marks inside a run inside a container, each taking the
 * version as raw text. Readable results are mostly checked by encoding them again and comparing
 * with one canonical string. The version matters throughout: an unexpected field leaves a version
 * 1 document opaque, but is an error in version 2.
 */
#include <gtest/gtest.h>

#include "document/semantic_document_codec.h"
#include "document_builders.h"

namespace document {
namespace {

using namespace document::testing;

// This is the canonical form: no white space, the keys of each object in alphabetical order,
// upper-case ids and the version as a plain digit. The encoder must give exactly these bytes for
// every spelling tested below.
constexpr const char* kWorkedExample =
    R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[{"kind":"strong"}],"text":"abc"}]}],"version":1})";

// A document of one container with the given members (besides "id" and "kind") and version.
std::string withContainer(const std::string& kind, const std::string& members, const std::string& version) {
  // The closing quote of the kind is added here, so members must bring their own leading comma, or
  // be empty for a container with nothing but id and kind. The version is pasted unquoted, which
  // lets callers pass number spellings such as 20E-1.
  return R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":")" + kind + "\"" + members +
         R"(}],"version":)" + version + "}";
}

// A document of one text container holding one run with the given members.
std::string withRun(const std::string& runMembers, const std::string& version = "2") {
  // The run members start the object, so they take no leading comma. Version 2 is the default
  // because a wrong field is reported there instead of making the document opaque.
  return withContainer("text", R"(,"runs":[{)" + runMembers + "}]", version);
}

// A document of one run with the text a and the given marks.
std::string withMarks(const std::string& marks, const std::string& version = "2") {
  // The marks go into the array as written, so a caller can pass several objects or something that
  // is not an object at all, such as a bare string.
  return withRun(R"("id":"00000000-0000-0000-0000-00000000000B","text":"a","marks":[)" + marks + "]", version);
}

// Checks both directions: the decoded value against a document built by hand, then its encoding
// against the input. The value check catches a misreading that the encoder would happen to undo.
TEST(DecodeStored, ReadsTheCanonicalTextBackToTheSameBytes) {
  const auto document = SemanticDocumentCodec::decodeStored(kWorkedExample);
  ASSERT_TRUE(document) << document.error().description();
  EXPECT_EQ(*document, SemanticDocument({text(0x0A, {run(0x0B, "abc", {SemanticMark::strong()})})}));
  EXPECT_EQ(*SemanticDocumentCodec::encodeNew(*document), kWorkedExample);
}

// Different stored texts with the same meaning must end as the same bytes, so that comparing
// encoded documents does not depend on who wrote them.
TEST(DecodeStored, EquivalentSpellingsGiveTheCanonicalBytes) {
  // Beyond white space, key order, lower-case ids, escapes and number forms, two inputs differ in
  // structure. Runs "ab" and "c" with the same marks merge into "abc" under the first run's id,
  // with the doubled strong mark reduced to one and version 2 lowered to 1. In the other, an empty
  // trailing run disappears.
  const char* const spellings[] = {
      " {\n \"version\" : 1 ,\t\"containers\" : [ { \"runs\" : [ { \"text\" : \"abc\", \"marks\" : [ { \"kind\" : \"strong\" } ], "
      "\"id\" : \"00000000-0000-0000-0000-00000000000b\" } ], \"kind\" : \"text\", \"id\" : \"00000000-0000-0000-0000-00000000000a\" } ] }\r\n",
      R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[{"kind":"strong"}],"text":"abc"}]}],"version":1.0})",
      R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[{"kind":"strong"}],"text":"abc"}]}],"version":10e-1})",
      R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[{"kind":"strong"}],"text":"\u0061bc"}]}],"version":1})",
      R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[{"kind":"strong"}],"text":"ab"},{"id":"00000000-0000-0000-0000-00000000000C","marks":[{"kind":"strong"},{"kind":"strong"}],"text":"c"}]}],"version":2})",
      R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[{"kind":"strong"}],"text":"abc"},{"id":"00000000-0000-0000-0000-00000000000C","text":""}]}],"version":1})",
      R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[{"kind":"strong"}],"text":"abc"}]}],"version":0.1e1})",
  };
  for (const char* spelling : spellings) {
    const auto document = SemanticDocumentCodec::decodeStored(spelling);
    ASSERT_TRUE(document) << spelling << ": " << document.error().description();
    EXPECT_EQ(*SemanticDocumentCodec::encodeNew(*document), kWorkedExample) << spelling;
  }
}

// Documents are normalised before encoding, because decoding returns the normalised form; a
// document with mergeable or empty runs would not come back equal.
TEST(DecodeStored, EncodeThenDecodeIsTheIdentityOnNormalisedDocuments) {
  // The second document holds the characters that test the escaping: line feed, quotes, backslash,
  // tab, a control character, multi-byte text and a slash. In the third, "T" and "itle" stay
  // separate runs because their marks differ, and the ids are all distinct since a repeated one is
  // refused on decoding.
  const SemanticDocument documents[] = {
      SemanticDocument(),
      SemanticDocument({text(1, {run(2, "line\none \"quoted\" \\ \t\x01 \xC3\xA9\xF0\x9F\x98\x80 /")})}),
      SemanticDocument({container(1, SemanticBlockKind::heading, {run(2, "T", {SemanticMark::strong()}), run(3, "itle")}),
                        container(4, SemanticBlockKind::checkbox, {run(5, "todo", {SemanticMark::emphasis(), link(6, 7)})}, true),
                        container(8, SemanticBlockKind::checkbox, {}, false), container(9, SemanticBlockKind::bullet, {run(10, "x")}),
                        text(11, {})}),
  };
  for (const SemanticDocument& document : documents) {
    const auto normalized = document.normalized();
    ASSERT_TRUE(normalized);
    const auto bytes = SemanticDocumentCodec::encodeNew(*normalized);
    ASSERT_TRUE(bytes);
    const auto decoded = SemanticDocumentCodec::decodeStored(*bytes);
    ASSERT_TRUE(decoded) << *bytes << ": " << decoded.error().description();
    EXPECT_EQ(*decoded, *normalized) << *bytes;
  }
}

// Well-formed JSON that goes beyond what the decoder knows is kept rather than refused, so that it
// can be stored again without loss.
TEST(DecodeStored, KeepsUnreadableDocumentsOpaqueWithTheirExactBytes) {
  // Whole versions above 2 count as unknown in any spelling: 2.5e1 is 25, and 12345678901234567890
  // does not fit a signed 64-bit integer yet must still be recognised. Headings and checkboxes are
  // unknown in version 1, while the kinds "table" and "underline" are unknown in version 2 too.
  const std::string opaqueInputs[] = {
      R"({"containers":[],"version":3})",
      " \n{\"containers\":[],\"version\":1e1}\t ",
      R"({"containers":[],"version":10})",
      R"({"containers":[],"version":25e0})",
      R"({"containers":[],"version":2.5e1})",
      R"({"containers":[],"version":1e64})",
      R"({"containers":[],"version":12345678901234567890})",
      R"({"containers":[],"version":1,"title":"x"})",
      R"({"version":1})",
      withContainer("heading", R"(,"runs":[])", "1"),
      withContainer("checkbox", R"(,"checked":true,"runs":[])", "1"),
      withContainer("table", R"(,"runs":[])", "2"),
      withContainer("text", R"(,"runs":[],"style":"x")", "1"),
      withContainer("text", "", "1"),
      withRun(R"("id":"00000000-0000-0000-0000-00000000000B","text":"a","color":"red")", "1"),
      withMarks(R"({"kind":"underline"})", "2"),
      withMarks(R"({"kind":"underline"})", "1"),
      withMarks(R"({"kind":"strong","weight":700})", "1"),
      withMarks(R"({"kind":"note_link","id":"00000000-0000-0000-0000-00000000000C"})", "1"),
  };
  for (const std::string& input : opaqueInputs) {
    const auto document = SemanticDocumentCodec::decodeStored(input);
    ASSERT_TRUE(document) << input << ": " << document.error().description();
    EXPECT_TRUE(document->isOpaque()) << input;
    EXPECT_EQ(document->version, 0) << input;
    EXPECT_TRUE(document->containers.empty()) << input;
    // The whole input is kept, including the white space around the document in the second case,
    // so the raw text must be taken before any trimming or parsing.
    EXPECT_EQ(*document->opaqueJSON, input);
    EXPECT_EQ(document->plainText(), "");
  }
}

// Each input has one fault, and the message must name the part where it lies.
TEST(DecodeStored, ReportsBrokenDocuments) {
  struct Case {
    std::string input;
    const char* description;
  };
  // Holds a complete id member without a comma, so the text appended after it has to begin with
  // one.
  const std::string uuidB = R"("id":"00000000-0000-0000-0000-00000000000B")";
  // Version faults cover zero, negatives, fractions such as 1e-1, and numbers that are too long:
  // 1e65 is refused while 1e64 was kept as opaque above, and 65 written digits are refused as
  // well. Ids need the hyphenated form without braces. Two identical links contradict each other
  // although a doubled strong mark is merely reduced. A line feed is refused in a bullet but
  // allowed in a text container. A repeated key is an error even in a version 3 document, which
  // would otherwise be opaque.
  const Case cases[] = {
      {"[]", "Invalid semantic value: document."},
      {R"({"containers":[],"version":0})", "Invalid semantic value: version."},
      {R"({"containers":[],"version":-1})", "Invalid semantic value: version."},
      {R"({"containers":[],"version":-0})", "Invalid semantic value: version."},
      {R"({"containers":[],"version":1.5})", "Invalid semantic value: version."},
      {R"({"containers":[],"version":1e-1})", "Invalid semantic value: version."},
      {R"({"containers":[],"version":1e65})", "Invalid semantic value: version."},
      {R"({"containers":[],"version":)" + std::string(65, '1') + "}", "Invalid semantic value: version."},
      {R"({"containers":[],"version":"2"})", "Invalid semantic value: version."},
      {R"({"containers":[]})", "Invalid semantic value: version."},
      {R"({"containers":[],"version":2,"title":"x"})", "Invalid semantic value: document fields."},
      {R"({"version":2})", "Invalid semantic value: document fields."},
      {R"({"containers":{},"version":2})", "Invalid semantic value: containers."},
      {R"({"containers":[1],"version":1})", "Invalid semantic value: container."},
      {R"({"containers":[{}],"version":1})", "Invalid semantic value: container kind."},
      {R"({"containers":[{"kind":1}],"version":2})", "Invalid semantic value: container kind."},
      {withContainer("checkbox", R"(,"runs":[])", "2"), "Invalid semantic value: container fields."},
      {withContainer("checkbox", R"(,"checked":"yes","runs":[])", "2"), "Invalid semantic value: checked."},
      {withContainer("text", R"(,"checked":false,"runs":[])", "2"), "Invalid semantic value: container fields."},
      {R"({"containers":[{"id":"{00000000-0000-0000-0000-00000000000A}","kind":"text","runs":[]}],"version":1})",
       "Invalid semantic value: container id."},
      {withContainer("text", R"(,"runs":{})", "1"), "Invalid semantic value: runs."},
      {withContainer("text", R"(,"runs":["a"])", "1"), "Invalid semantic value: run."},
      {withRun(uuidB + R"(,"text":"a","style":1)"), "Invalid semantic value: run fields."},
      {withRun(R"("id":"0000000000000000000000000000000B","text":"a")"), "Invalid semantic value: run id."},
      {withRun(R"("text":"a")", "1"), "Invalid semantic value: run id."},
      {withRun(uuidB, "1"), "Invalid semantic value: run text."},
      {withRun(uuidB + R"(,"text":1)"), "Invalid semantic value: run text."},
      {withRun(uuidB + R"(,"text":"a","marks":{})"), "Invalid semantic value: marks."},
      {withMarks(R"("strong")"), "Invalid semantic value: mark."},
      {withMarks(R"({"weight":1})"), "Invalid semantic value: mark kind."},
      {withMarks(R"({"kind":"strong","weight":700})"), "Invalid semantic value: mark fields."},
      {withMarks(R"({"kind":"note_link","id":"00000000-0000-0000-0000-00000000000C"})"), "Invalid semantic value: mark fields."},
      {withMarks(R"({"kind":"note_link","id":"x","target":"00000000-0000-0000-0000-00000000000D"})"), "Invalid semantic value: link id."},
      {withMarks(R"({"kind":"note_link","id":"00000000-0000-0000-0000-00000000000C","target":null})"),
       "Invalid semantic value: link target."},
      {withContainer("text", R"(,"runs":[{"id":"00000000-0000-0000-0000-00000000000B","text":"a"},{"id":"00000000-0000-0000-0000-00000000000B","text":"b"}])", "1"),
       "Duplicate semantic identity 00000000-0000-0000-0000-00000000000B."},
      {withContainer("bullet", R"(,"runs":[{"id":"00000000-0000-0000-0000-00000000000B","text":"a\nb"}])", "2"),
       "Invalid semantic value: block line feed."},
      {withMarks(R"({"kind":"note_link","id":"00000000-0000-0000-0000-00000000000C","target":"00000000-0000-0000-0000-00000000000D"},{"kind":"note_link","id":"00000000-0000-0000-0000-00000000000C","target":"00000000-0000-0000-0000-00000000000D"})"),
       "Contradictory semantic marks."},
      {std::string(kWorkedExample) + ",", "Invalid semantic JSON."},
      {R"({"containers":[],"version":1,})", "Invalid semantic JSON."},
      {R"({"containers":[],"version":3,"version":3})", "Duplicate semantic JSON key version."},
      {std::string(kWorkedExample) + " x", "Invalid semantic JSON."},
      {"", "Invalid semantic JSON."},
  };
  // ASSERT_FALSE ends the test at the first input that decodes, because error() may only be read
  // when there is no value.
  for (const Case& c : cases) {
    const auto document = SemanticDocumentCodec::decodeStored(c.input);
    ASSERT_FALSE(document) << c.input;
    EXPECT_EQ(document.error().description(), c.description) << c.input;
  }
}

TEST(DecodeStored, SupportsEverySpellingOfOneAndTwo) {
  for (const char* version : {"1", "1.0", "1.000", "10e-1", "0.1e1", "1E0", "1e+0", "2", "200e-2", "20E-1", "0.02e2"}) {
    const std::string input = std::string(R"({"containers":[],"version":)") + version + "}";
    const auto document = SemanticDocumentCodec::decodeStored(input);
    ASSERT_TRUE(document) << version;
    EXPECT_FALSE(document->isOpaque()) << version;
    EXPECT_EQ(document->version, 1) << version;  // no containers: version 1 by the kind rule
  }
  // A heading is needed to see version 2 in the result, since the version is worked out again from
  // the block kinds. It also shows that 20E-1 was read as 2, as a heading under version 1 makes
  // the document opaque.
  const auto two = SemanticDocumentCodec::decodeStored(withContainer("heading", R"(,"runs":[])", "20E-1"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->version, 2);
}

// A run without a "marks" member has no marks. The empty run goes away together with its emphasis
// mark, and with one text container left the declared version 2 becomes 1.
TEST(DecodeStored, ReadsOptionalMarksAndDropsEmptyRuns) {
  const auto document = SemanticDocumentCodec::decodeStored(
      withContainer("text", R"(,"runs":[{"id":"00000000-0000-0000-0000-00000000000B","text":"a"},{"id":"00000000-0000-0000-0000-00000000000C","text":"","marks":[{"kind":"emphasis"}]}])", "2"));
  ASSERT_TRUE(document);
  EXPECT_EQ(*document, SemanticDocument({text(0x0A, {run(0x0B, "a")})}));
  EXPECT_EQ(document->version, 1);
}

}  // namespace
}  // namespace document
