// Reading the document and the destination map: which input gives which ExportError, and in which order.
#include <gtest/gtest.h>

#include "document/markdown_export/tests/commonmark_outline.h"
#include "document_json.h"
#include "document/markdown_export/export_document.h"

using namespace semantic_export;
using export_test::BlockInput;
using export_test::document_json;
using export_test::note_id;

namespace semantic_export {
// Sits in the enum's own namespace, where GoogleTest finds it by argument-dependent lookup; a
// failed comparison then shows the ordinal.
void PrintTo(ExportError error, std::ostream* out) { *out << "ExportError(" << static_cast<int>(error) << ")"; }
}  // namespace semantic_export

namespace {

// These carry their JSON quotes already and are pasted in as they are. By default the container
// takes kId1 and its run kId2, while kId3 serves as a link id. Cases about repeated ids pass one
// of them twice on purpose.
constexpr const char* kId1 = "\"00000000-0000-4000-8000-000000000001\"";
constexpr const char* kId2 = "\"00000000-0000-4000-8000-000000000002\"";
constexpr const char* kId3 = "\"00000000-0000-4000-8000-000000000003\"";

// Nothing means that the export succeeded, so success and each error fit in one optional value.
// With the default empty map a well-formed note link ends in LinkDestination, which is how
// LinkIdMayEqualContainerId shows that reading itself went through.
std::optional<ExportError> error_of(std::string_view json, const LinkDestinations& destinations = {}) {
  ExportResult result = export_document(json, destinations);
  if (auto* error = std::get_if<ExportError>(&result)) return *error;
  return std::nullopt;
}

// The version goes in as raw JSON, so a case can write 01, or a string with its own quotes.
// `extra` lands between two members and must start with a comma: version 1 with `,"x":2` gives
// {"containers":[],"x":2,"version":1}.
std::string with_version(std::string_view version, std::string_view extra = "") {
  return "{\"containers\":[]" + std::string(extra) + ",\"version\":" + std::string(version) + "}";
}

// A document of one container built from its members (written out), in the given version.
std::string one_container(std::string_view members, int version = 2) {
  return "{\"containers\":[{" + std::string(members) + "}],\"version\":" + std::to_string(version) + "}";
}

// Text and marks are raw JSON, so a case can put 1 or {} where a string or an array belongs. Two
// runs with the default id make a repeated id, which RunIdsRepeat relies on; a document that
// should read needs another id for its second run.
std::string run_members(std::string_view text = "\"x\"", std::string_view marks = "[]", const char* id = kId2) {
  return "{\"id\":" + std::string(id) + ",\"marks\":" + std::string(marks) + ",\"text\":" + std::string(text) + "}";
}

// `extra` goes in front of the other members and must end with a comma, the reverse of
// with_version. The kind is quoted here, so cases with a missing or non-string kind go through
// one_container instead. Several runs must arrive already joined by commas.
std::string container_with(std::string_view kind, std::string_view runs, int version = 2, std::string_view extra = "") {
  return one_container(std::string(extra) + "\"id\":" + kId1 + ",\"kind\":\"" + std::string(kind) + "\",\"runs\":[" +
              std::string(runs) + "]",
            version);
}

// The id comes with its quotes and the target without, so note_id can be passed directly. Rows
// built with this show the link rules: a link id may equal a container's id, but one link id with
// two targets is malformed, and so are two links on one run, even equal ones.
std::string note_link(const char* id, std::string_view target) {
  return "{\"id\":" + std::string(id) + ",\"kind\":\"note_link\",\"target\":\"" + std::string(target) + "\"}";
}

// Depth 2 gives [[]]. Placed in a member of the top-level object, 127 arrays are still read and
// 128 are refused as malformed.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct ReadingCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  std::string name;
  std::string json;
  std::optional<ExportError> expected;  // none: reads without error
};

// The version counts by value and not by spelling: 10e-1 is 1 and 20e-1 is 2, and both read. Whole
// numbers from 3 up are Unsupported, while zero, negative and fractional ones are Malformed. Size
// has its own limit: 1e64 is still Unsupported but 1e65 is Malformed, and of two spellings of 1
// the one with 64 digits and e-63 reads while the one with 65 digits and e-64 does not.
const std::vector<ReadingCase>& reading_cases() {
  using enum ExportError;
  // Rows go from the outside in: JSON text, version, document members, containers, runs, marks. An
  // unexpected member is Unsupported in version 1 but Malformed in version 2, while an unknown
  // container or mark kind is Unsupported in both. A JSON fault outranks these: a repeated key
  // inside an unknown member is Malformed even in a version 3 document. Identifiers are compared
  // as UUIDs, so two run ids that differ only in letter case are a repeat.
  static const std::vector<ReadingCase> cases = {
    // The JSON text itself.
    {"EmptyInput", "", Malformed},
    {"TwoValues", with_version("1") + " {}", Malformed},
    {"SurroundingWhitespaceIsFine", " \t\r\n" + with_version("1") + "\n", std::nullopt},
    {"TrailingComma", "{\"containers\":[],\"version\":1,}", Malformed},
    {"InvalidUtf8", container_with("text", run_members("\"\xC3\x28\"")), Malformed},
    {"LoneSurrogateEscape", container_with("text", run_members("\"\\ud800\"")), Malformed},
    {"RawControlInString", container_with("text", run_members("\"a\tb\"")), Malformed},
    {"SurrogatePairEscapeDecodes", container_with("text", run_members("\"\\ud83d\\ude00\"")), std::nullopt},
    {"NumberWithLeadingZero", with_version("01"), Malformed},
    {"TopLevelArray", "[]", Malformed},
    {"DuplicateKeyAtTop", "{\"containers\":[],\"version\":1,\"version\":1}", Malformed},
    {"DuplicateKeyWrittenWithEscape", "{\"containers\":[],\"version\":1,\"versio\\u006e\":1}", Malformed},
    {"DuplicateKeyInsideUnsupportedMember", with_version("1", ",\"x\":{\"a\":1,\"a\":2}"), Malformed},
    {"DuplicateKeyInsideUnsupportedVersion", with_version("3", ",\"x\":{\"a\":1,\"a\":2}"), Malformed},
    {"DeepNestingInUnknownMember", with_version("1", ",\"x\":" + nested_arrays(130)), Malformed},
    {"EmptyArrayAtLevel127Passes", with_version("9", ",\"x\":" + nested_arrays(127)), Unsupported},
    {"ArrayAtLevel128Fails", with_version("9", ",\"x\":" + nested_arrays(128)), Malformed},
    // The version rule.
    {"Version1", with_version("1"), std::nullopt},
    {"Version1Point0", with_version("1.0"), std::nullopt},
    {"Version10eMinus1", with_version("10e-1"), std::nullopt},
    {"Version0Point1e1", with_version("0.1e1"), std::nullopt},
    {"Version1E0", with_version("1E0"), std::nullopt},
    {"Version2Point00", with_version("2.00"), std::nullopt},
    {"Version20eMinus1", with_version("20e-1"), std::nullopt},
    {"Version3", with_version("3"), Unsupported},
    {"Version10", with_version("10"), Unsupported},
    {"Version1e1", with_version("1e1"), Unsupported},
    {"Version2Point5e1", with_version("2.5e1"), Unsupported},
    {"Version1e64", with_version("1e64"), Unsupported},
    {"Version0", with_version("0"), Malformed},
    {"VersionMinus1", with_version("-1"), Malformed},
    {"VersionMinus0", with_version("-0"), Malformed},
    {"Version1Point5", with_version("1.5"), Malformed},
    {"Version1eMinus1", with_version("1e-1"), Malformed},
    {"Version1e65", with_version("1e65"), Malformed},
    {"VersionHugeExponent", with_version("1e99999999999"), Malformed},
    {"Version65Digits", with_version("1" + std::string(64, '0') + "e-64"), Malformed},
    {"Version64Digits", with_version("1" + std::string(63, '0') + "e-63"), std::nullopt},
    {"VersionString", with_version("\"1\""), Malformed},
    {"VersionTrue", with_version("true"), Malformed},
    {"VersionMissing", "{\"containers\":[]}", Malformed},
    // Members of the document.
    {"ExtraMemberVersion1", with_version("1", ",\"title\":\"x\""), Unsupported},
    {"ExtraMemberVersion2", with_version("2", ",\"title\":\"x\""), Malformed},
    {"ContainersMissing", "{\"version\":1}", Malformed},
    {"ContainersNotArray", "{\"containers\":{},\"version\":1}", Malformed},
    // Containers.
    {"ContainerNotObject", "{\"containers\":[1],\"version\":1}", Malformed},
    {"HeadingInVersion1", container_with("heading", run_members(), 1), Unsupported},
    {"UnknownKindVersion2", container_with("table", run_members()), Unsupported},
    {"KindComparedExactly", container_with("Text", run_members()), Unsupported},
    {"KindMissing", one_container(std::string("\"id\":") + kId1 + ",\"runs\":[]"), Malformed},
    {"KindNotString", one_container(std::string("\"id\":") + kId1 + ",\"kind\":1,\"runs\":[]"), Malformed},
    {"CheckedOnTextVersion2", container_with("text", "", 2, "\"checked\":true,"), Malformed},
    {"CheckedOnTextVersion1", container_with("text", "", 1, "\"checked\":true,"), Unsupported},
    {"CheckboxWithoutChecked", container_with("checkbox", ""), Malformed},
    {"CheckboxCheckedNotBoolean", container_with("checkbox", "", 2, "\"checked\":\"yes\","), Malformed},
    {"CheckboxExtraMember", container_with("checkbox", "", 2, "\"checked\":true,\"x\":1,"), Malformed},
    {"ContainerIdMissing", one_container("\"kind\":\"text\",\"runs\":[]"), Malformed},
    {"ContainerIdBraced", one_container("\"id\":\"{00000000-0000-4000-8000-000000000001}\",\"kind\":\"text\",\"runs\":[]"), Malformed},
    {"ContainerIdLowerCaseIsFine", one_container("\"id\":\"0000000a-0000-4000-8000-00000000000b\",\"kind\":\"text\",\"runs\":[]"), std::nullopt},
    {"RunsMissing", one_container(std::string("\"id\":") + kId1 + ",\"kind\":\"text\""), Malformed},
    // Runs.
    {"RunWithoutMarks", container_with("text", std::string("{\"id\":") + kId2 + ",\"text\":\"x\"}"), std::nullopt},
    {"RunWithoutTextVersion1", container_with("text", std::string("{\"id\":") + kId2 + "}", 1), Malformed},
    {"RunExtraMemberVersion1", container_with("text", std::string("{\"id\":") + kId2 + ",\"text\":\"x\",\"y\":1}", 1), Unsupported},
    {"RunTextNotString", container_with("text", run_members("1")), Malformed},
    {"RunIdEqualsContainerId", container_with("text", run_members("\"x\"", "[]", kId1)), Malformed},
    {"RunIdsRepeat", container_with("text", run_members() + "," + run_members()), Malformed},
    {"RunIdOtherCaseIsSameId",
    container_with("text", run_members() + "," + run_members("\"y\"", "[]", "\"00000000-0000-4000-8000-00000000000A\"") +
                  "," + run_members("\"z\"", "[]", "\"00000000-0000-4000-8000-00000000000a\"")),
    Malformed},
    {"LineFeedInHeading", container_with("heading", run_members("\"a\\nb\"")), Malformed},
    {"CarriageReturnInHeading", container_with("heading", run_members("\"a\\rb\"")), std::nullopt},
    {"LineFeedInText", container_with("text", run_members("\"a\\nb\"")), std::nullopt},
    // Marks.
    {"MarksNotArray", container_with("text", run_members("\"x\"", "{}")), Malformed},
    {"UnknownMarkVersion1", container_with("text", run_members("\"x\"", "[{\"kind\":\"underline\"}]"), 1), Unsupported},
    {"UnknownMarkVersion2", container_with("text", run_members("\"x\"", "[{\"kind\":\"underline\"}]")), Unsupported},
    {"RepeatedStrongIsFine", container_with("text", run_members("\"x\"", "[{\"kind\":\"strong\"},{\"kind\":\"strong\"}]")), std::nullopt},
    {"StrongWithExtraMemberVersion2", container_with("text", run_members("\"x\"", "[{\"kind\":\"strong\",\"on\":true}]")), Malformed},
    {"TwoEqualNoteLinks",
    container_with("text", run_members("\"x\"", "[" + note_link(kId3, note_id(1)) + "," + note_link(kId3, note_id(1)) + "]")),
    Malformed},
    {"LinkIdWithTwoTargets",
    container_with("text", run_members("\"x\"", "[" + note_link(kId3, note_id(1)) + "]") + "," +
                  run_members("\"y\"", "[" + note_link(kId3, note_id(2)) + "]", "\"00000000-0000-4000-8000-000000000004\"")),
    Malformed},
    {"LinkTargetMissing", container_with("text", run_members("\"x\"", std::string("[{\"id\":") + kId3 + ",\"kind\":\"note_link\"}]")), Malformed},
    {"LinkTargetNotUuid", container_with("text", run_members("\"x\"", "[" + note_link(kId3, "note") + "]")), Malformed},
    {"LinkIdMayEqualContainerId",
    container_with("text", run_members("\"x\"", "[" + note_link(kId1, note_id(1)) + "]")), ExportError::LinkDestination},
  };
  // The table is built once, on the first call, and lives to the end of the program, so the
  // reference stays valid for the suite that reads it.
  return cases;
}

class ReadingTable : public testing::TestWithParam<ReadingCase> {};

// Without this GoogleTest has no way to print the struct and falls back to dumping its bytes.
void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.name; }

TEST_P(ReadingTable, GivesExpectedOutcome) {
  const ReadingCase& c = GetParam();
  // An empty optional equals only another empty one, so this single comparison checks rows that
  // must read as well as rows that must fail.
  EXPECT_EQ(error_of(c.json), c.expected) << c.json;
}

// The case name replaces the running index, giving names such as
// Export/ReadingTable.GivesExpectedOutcome/EmptyInput that can be used in a test filter and do not
// shift when rows are added.
INSTANTIATE_TEST_SUITE_P(Export, ReadingTable, testing::ValuesIn(reading_cases()),
            [](const auto& info) { return info.param.name; });

// Pins the numbers themselves. Reordering the enumerators, or adding one in front, would leave the
// cases above passing, since they compare by name, but fails here.
TEST(ExportErrorOrdinals, AreTheBindingPositions) {
  EXPECT_EQ(static_cast<int>(ExportError::Malformed), 1);
  EXPECT_EQ(static_cast<int>(ExportError::Unsupported), 2);
  EXPECT_EQ(static_cast<int>(ExportError::LinkDestination), 3);
}

// Makes one text block with one linked run per target. The link id follows from the note number,
// so a target listed twice repeats one link id with the same target and does not give that id two
// targets.
std::string linked_document(std::vector<int> targets) {
  BlockInput block{"text", {}};
  for (int target : targets) block.runs.push_back({"word" + std::to_string(target) + " ", false, false, target});
  return document_json({block});
}

// The map is bad in all three checks, because "x" is no UUID. A fault in the document is reported
// first, whether Unsupported or Malformed. Once the document reads, the map's keys are checked
// even though nothing links to them.
TEST(ErrorPrecedence, DocumentBeforeMap) {
  LinkDestinations bad_map{{"x", "a.md"}};
  EXPECT_EQ(error_of(with_version("1", ",\"title\":1"), bad_map), ExportError::Unsupported);
  EXPECT_EQ(error_of("{", bad_map), ExportError::Malformed);
  EXPECT_EQ(error_of(with_version("1"), bad_map), ExportError::LinkDestination);
}

// The document has no links, so no destination is needed and each refusal comes from the keys.
// Lower case and braces are accepted ways to write a UUID, so here they name note 1 a second time
// and count as a repeat.
TEST(DestinationMap, KeysMustBeDistinctUuids) {
  std::string doc = with_version("1");
  EXPECT_EQ(error_of(doc, {{note_id(1), "a.md"}, {"e621e1f8-c36c-495a-93fc-000000000001", "b.md"}}),
       ExportError::LinkDestination);
  EXPECT_EQ(error_of(doc, {{note_id(1), "a.md"}, {"{" + note_id(1) + "}", "b.md"}}), ExportError::LinkDestination);
  // The prefix is matched by letter case: urn:uuid: is accepted in the rendering table, and its
  // upper-case form is not a key.
  EXPECT_EQ(error_of(doc, {{"URN:UUID:" + note_id(1), "a.md"}}), ExportError::LinkDestination);
  EXPECT_EQ(error_of(doc, {{note_id(1), "a.md"}, {note_id(2), "b.md"}}), std::nullopt);
}

TEST(DestinationMap, UnusedBadDestinationIsNeverExamined) {
  EXPECT_EQ(error_of(linked_document({1}), {{note_id(1), "a.md"}, {note_id(2), "ftp://x"}}), std::nullopt);
}

TEST(DestinationMap, EveryUnusableDestinationRefusesTheLink) {
  // The literal is split after \x85 because a hex escape takes every hex digit that follows, and
  // the b of "b.md" is one. The two bytes before the split are U+0085, a control character outside
  // ASCII.
  for (std::string destination : {"ftp://x", ":x.md", "", "a\tb.md", "a\xC2\x85" "b.md", "javascript:alert(1)", "data:x"}) {
    EXPECT_EQ(error_of(linked_document({1}), {{note_id(1), destination}}), ExportError::LinkDestination) << destination;
  }
  // A link without an entry gives the same error as one with an unusable destination, whether the
  // map is empty or names only other notes.
  EXPECT_EQ(error_of(linked_document({1}), {}), ExportError::LinkDestination);
  EXPECT_EQ(error_of(linked_document({1}), {{note_id(2), "a.md"}}), ExportError::LinkDestination);
}

// A run of blanks is rendered without its link, yet its destination is still examined. Leaving out
// the check along with the link would turn this error into a success.
TEST(DestinationMap, LinkOverBlanksStillChecksItsDestination) {
  BlockInput blanks{"text", {{"   ", false, false, 1}}};
  EXPECT_EQ(error_of(document_json({blanks}), {{note_id(1), "ftp://x"}}), ExportError::LinkDestination);
}

// The empty run carries no marks, so it would part "Hel" from "lo" if it were still there when
// neighbours are compared. It has to be dropped first for one strong element to span both. The
// space in front of "world" moves outside its emphasis.
TEST(RunMerging, RunsWithEqualMarksMergeAcrossDroppedEmptyRuns) {
  BlockInput block{"text", {{"Hel", true}, {""}, {"lo", true}, {" world", false, true}}};
  ExportResult result = export_document(document_json({block}), {});
  ASSERT_TRUE(std::holds_alternative<ExportedDocument>(result));
  EXPECT_EQ(std::get<ExportedDocument>(result).markdown, "<strong>Hello</strong> <em>world</em>");
  EXPECT_EQ(commonmark_outline(std::get<ExportedDocument>(result).markdown),
            std::vector<std::string>{"P(<strong>Hello</strong> <em>world</em>)"});
}

// Both runs lead to note 1 and carry no other marks, so only the link ids differ. That is enough
// to keep them apart: merging by target alone would give a single link over "ab".
TEST(RunMerging, LinksToOneNoteUnderDifferentLinkIdsStayApart) {
  std::string doc = container_with("text", run_members("\"a\"", "[" + note_link(kId3, note_id(1)) + "]") + "," +
                        run_members("\"b\"", "[" + note_link("\"00000000-0000-4000-8000-000000000009\"", note_id(1)) + "]",
                              "\"00000000-0000-4000-8000-000000000004\""));
  ExportResult result = export_document(doc, {{note_id(1), "n.md"}});
  ASSERT_TRUE(std::holds_alternative<ExportedDocument>(result));
  EXPECT_EQ(std::get<ExportedDocument>(result).markdown, "[a](<n.md>)[b](<n.md>)");
  EXPECT_EQ(commonmark_outline(std::get<ExportedDocument>(result).markdown),
            std::vector<std::string>{"P({link <n.md>:a}{link <n.md>:b})"});
}

}  // namespace
