/*
 * Pins the exact bytes encodeNew writes, comparing them with literal JSON instead of reading them
 * back. Documents made with the builder helpers go through encoded(), and the result is compared
 * with a full literal, with oneRun() or with another encoding. Because encoding normalises first,
 * the expected texts also show merged runs, dropped empty runs, reordered marks and a recomputed
 * version. The refusal test calls the codec directly, since it needs the error and not the bytes.
 */
#include <gtest/gtest.h>

#include "document/semantic_document_codec.h"
#include "document_builders.h"

namespace document {
namespace {

using namespace document::testing;

std::string encoded(const SemanticDocument& document) {
  const auto bytes = SemanticDocumentCodec::encodeNew(document);
  // The streamed message is evaluated only when the check fails, so error() is never read from a
  // successful result. ASSERT_TRUE would not compile here, because it returns without a value.
  EXPECT_TRUE(bytes) << bytes.error().description();
  return bytes ? *bytes : std::string();
}

// The canonical text of one text container 0A holding one run 0B with the given text.
std::string oneRun(const std::string& escapedText) {
  // The argument is pasted in as it is, so callers must pass text already escaped for JSON.
  return R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[],"text":")" +
         escapedText + R"("}]}],"version":1})";
}

TEST(CanonicalWriter, WritesTheWorkedExample) {
  const std::string bytes = encoded(SemanticDocument({text(0x0A, {run(0x0B, "abc", {SemanticMark::strong()})})}));
  EXPECT_EQ(bytes,
            R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[{"kind":"strong"}],"text":"abc"}]}],"version":1})");
  // The two UUIDs take 36 bytes each and everything else 112; a byte-order mark or trailing
  // newline would raise the count.
  EXPECT_EQ(bytes.size(), 184u);
}

TEST(CanonicalWriter, WritesEachShapeExactly) {
  struct Case {
    const char* name;
    SemanticDocument document;
    std::string bytes;
  };
  // normalized() builds its result without passing a version on, so a given 2 comes out as 1 when
  // no container needs it, while a checkbox, heading or bullet gives 2 even without runs.
  const Case cases[] = {
      {"no containers", SemanticDocument(), R"({"containers":[],"version":1})"},
      {"no containers, given version 2", SemanticDocument({}, 2), R"({"containers":[],"version":1})"},
      {"unticked checkbox", SemanticDocument({container(0x0A, SemanticBlockKind::checkbox, {}, false)}),
       R"({"containers":[{"checked":false,"id":"00000000-0000-0000-0000-00000000000A","kind":"checkbox","runs":[]}],"version":2})"},
      {"ticked checkbox", SemanticDocument({container(0x0A, SemanticBlockKind::checkbox, {}, true)}),
       R"({"containers":[{"checked":true,"id":"00000000-0000-0000-0000-00000000000A","kind":"checkbox","runs":[]}],"version":2})"},
      {"empty runs dropped", SemanticDocument({text(0x0A, {run(0x0B, "")})}),
       R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[]}],"version":1})"},
      {"marks in canonical order, link last",
       SemanticDocument({container(0x0A, SemanticBlockKind::heading,
                                   {run(0x0B, "x", {link(0x0C, 0xDE), SemanticMark::emphasis(), SemanticMark::strong()})})}),
       R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"heading","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[{"kind":"strong"},{"kind":"emphasis"},{"id":"00000000-0000-0000-0000-00000000000C","kind":"note_link","target":"00000000-0000-0000-0000-0000000000DE"}],"text":"x"}]}],"version":2})"},
      {"two containers and runs",
       SemanticDocument({text(1, {run(2, "a"), run(3, "b", {SemanticMark::emphasis()})}), container(4, SemanticBlockKind::bullet, {run(5, "c")})}),
       R"({"containers":[{"id":"00000000-0000-0000-0000-000000000001","kind":"text","runs":[{"id":"00000000-0000-0000-0000-000000000002","marks":[],"text":"a"},{"id":"00000000-0000-0000-0000-000000000003","marks":[{"kind":"emphasis"}],"text":"b"}]},{"id":"00000000-0000-0000-0000-000000000004","kind":"bullet","runs":[{"id":"00000000-0000-0000-0000-000000000005","marks":[],"text":"c"}]}],"version":2})"},
      {"marks do not raise the version", SemanticDocument({text(0x0A, {run(0x0B, "a", {link(1, 2)})})}),
       R"({"containers":[{"id":"00000000-0000-0000-0000-00000000000A","kind":"text","runs":[{"id":"00000000-0000-0000-0000-00000000000B","marks":[{"id":"00000000-0000-0000-0000-000000000001","kind":"note_link","target":"00000000-0000-0000-0000-000000000002"}],"text":"a"}]}],"version":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.document), c.bytes) << c.name;
}

TEST(CanonicalWriter, EscapesOnlyQuotesReverseSolidiAndControls) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // The NUL needs the counted constructor: a plain literal would stop at the zero byte, leaving an
  // empty run that normalisation drops. Line feeds pass only because the container is of kind
  // text.
  const Case cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\u000a"},
      {"\t", "\\u0009"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1F", "\\u001f"},
      {"\r\b\f", "\\u000d\\u0008\\u000c"},
      {"/", "/"},
      {"\x7F", "\x7F"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"a\"b\\c\nd", "a\\\"b\\\\c\\u000ad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(SemanticDocument({text(0x0A, {run(0x0B, c.text)})})), oneRun(c.escaped)) << c.escaped;
  }
}

TEST(CanonicalWriter, WritesNormalisedText) {
  // The letter e and U+0301 compose to U+00E9, so three bytes become two.
  EXPECT_EQ(encoded(SemanticDocument({text(0x0A, {run(0x0B, "e\xCC\x81")})})), oneRun("\xC3\xA9"));
  // Both runs have no marks, so they merge under the first identifier, 0B, and 0C disappears.
  EXPECT_EQ(encoded(SemanticDocument({text(0x0A, {run(0x0B, "a"), run(0x0C, "b")})})), oneRun("ab"));
}

TEST(CanonicalWriter, RefusesWhatNormalisationRefuses) {
  // Version 0 would be refused too, but normalized() tests for opacity first, so the error is
  // opaqueDocument.
  SemanticDocument opaque({}, 0);
  opaque.opaqueJSON = R"({"containers":[],"version":3})";
  const auto opaqueResult = SemanticDocumentCodec::encodeNew(opaque);
  ASSERT_FALSE(opaqueResult);
  EXPECT_EQ(opaqueResult.error(), SemanticDocumentError::opaqueDocument());
  const auto versionResult = SemanticDocumentCodec::encodeNew(SemanticDocument({}, 3));
  ASSERT_FALSE(versionResult);
  EXPECT_EQ(versionResult.error(), SemanticDocumentError::unsupportedVersion());
}

TEST(CanonicalWriter, EqualDocumentsGiveIdenticalBytes) {
  // The equal marks merge both runs into "Hello" under identifier 2, and the version falls to 1;
  // in b the repeated strong collapses to one.
  const SemanticDocument a({text(1, {run(2, "Hel", {SemanticMark::strong()}), run(3, "lo", {SemanticMark::strong()})})}, 2);
  const SemanticDocument b({text(1, {run(2, "Hello", {SemanticMark::strong(), SemanticMark::strong()})})});
  EXPECT_EQ(encoded(a), encoded(b));
  EXPECT_EQ(encoded(a), encoded(a));
}

}  // namespace
}  // namespace document
