/*
 * Checks the exact text that JSONWriter produces from chained calls, for structure, string escapes
 * and numbers. The writer places commas and colons itself, so callers give only keys, values and
 * the begin and end of each container. Apart from the structure test, each output also goes
 * through readJSON, so the two sides must agree on what is valid.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "document/json_reader.h"
#include "document/json_writer.h"

namespace document {
namespace {

TEST(JSONWriter, WritesCompactlyInTheGivenOrder) {
  JSONWriter writer;
  writer.beginObject()
      .key("z")
      .integer(1)
      .key("a")
      .beginArray()
      .boolean(true)
      .null()
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .endArray()
      .key("m")
      .string("x")
      .endObject();
  EXPECT_EQ(writer.text(), R"({"z":1,"a":[true,null,{},[]],"m":"x"})");
}

TEST(JSONWriter, EscapesOnlyWhatJSONRequires) {
  struct Case {
    std::string_view text;
    const char* json;
  };
  const Case cases[] = {
      {"a/b", R"("a/b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {std::string_view("\n\t\x1f\0", 4), R"("\u000a\u0009\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"é€😀", "\"é€😀\""},
  };
  for (const Case& c : cases) {
    JSONWriter writer;
    writer.string(c.text);
    EXPECT_EQ(writer.text(), c.json);
    const auto read = readJSON(writer.text());
    ASSERT_TRUE(read.hasValue()) << c.json;
    EXPECT_EQ(*read.value().root.as<std::string_view>(), c.text);
  }
}

TEST(JSONWriter, EscapesTheSolidusInKeysAndStringsWhenAsked) {
  JSONWriter writer(SlashEscaping::escaped);
  writer.beginObject().key("a/b").string("https://x/y").endObject();
  EXPECT_EQ(writer.text(), R"({"a\/b":"https:\/\/x\/y"})");
  const auto read = readJSON(writer.text());
  ASSERT_TRUE(read.hasValue());
  EXPECT_EQ(*read.value().root.as<JSONObject>()->find("a/b")->as<std::string_view>(), "https://x/y");
}

TEST(JSONWriter, NumbersAreExactAndReadBack) {
  struct Case {
    // A function pointer lets each row pick its own writing method; the lambdas capture nothing,
    // so they convert to it.
    void (*write)(JSONWriter&);
    const char* json;
  };
  // The integer rows sit at the ends of the 64-bit ranges, beyond what a double holds exactly. A
  // whole double is written without a decimal point: 3.0 gives 3.
  const Case cases[] = {
      {[](JSONWriter& w) { w.integer(std::numeric_limits<std::int64_t>::min()); }, "-9223372036854775808"},
      {[](JSONWriter& w) { w.integer(std::numeric_limits<std::int64_t>::max()); }, "9223372036854775807"},
      {[](JSONWriter& w) { w.unsignedInteger(std::numeric_limits<std::uint64_t>::max()); }, "18446744073709551615"},
      {[](JSONWriter& w) { w.integer(0); }, "0"},
      {[](JSONWriter& w) { w.number(0.1); }, "0.1"},
      {[](JSONWriter& w) { w.number(787654321.125); }, "787654321.125"},
      {[](JSONWriter& w) { w.number(-2.5); }, "-2.5"},
      {[](JSONWriter& w) { w.number(3.0); }, "3"},
  };
  for (const Case& c : cases) {
    JSONWriter writer;
    c.write(writer);
    EXPECT_EQ(writer.text(), c.json);
    EXPECT_TRUE(readJSON(writer.text()).hasValue()) << c.json;
  }
}

}  // namespace
}  // namespace document
