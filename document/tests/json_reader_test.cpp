/*
 * Feeds JSON texts to readJSON and checks either the error it returns or the value tree under
 * root, which as and find open up. The refusals cover grammar, nesting depth, UTF-8, surrogates
 * and repeated keys; the other tests check what accepted values hold. Plain strings in a result
 * point into the input, so a test that looks at the tree keeps its input alive in a named string
 * or a literal.
 */
#include "document/json_reader.h"

#include <gtest/gtest.h>

namespace document {
namespace {

// depth counts the brackets alone: nestedArrays(2, "1") gives [[1]], where the 1 sits one level
// below the innermost array.
std::string nestedArrays(int depth, const std::string& innermost = "") {
  return std::string(depth, '[') + innermost + std::string(depth, ']');
}

// Objects each holding the next under the key a; the innermost is empty.
std::string nestedObjects(int depth) {
  // The loop writes depth - 1 openings and the final {} is the last level, so depth 3 gives
  // {"a":{"a":{}}}. depth must be at least 1: with 0 the count of closing braces is -1, which
  // converts to a huge size.
  std::string out;
  for (int i = 1; i < depth; ++i) out += R"({"a":)";
  return out + "{}" + std::string(depth - 1, '}');
}

TEST(JSONReader, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<SemanticDocumentError> error;  // none: accepted
  };
  const auto invalid = SemanticDocumentError::invalidJSON();
  // The first rows fix the depth limit at 128 with scalars counted as a level: 128 empty arrays
  // pass, but a 1 inside them would be level 129. The row with equivalent keys spells é once as
  // U+00E9 and once as e with U+0301, so comparing keys byte for byte would miss the repeat.
  const Case cases[] = {
      {"128 nested empty arrays", nestedArrays(128), std::nullopt},
      {"129 nested empty arrays", nestedArrays(129), invalid},
      {"128 nested arrays holding a value", nestedArrays(128, "1"), invalid},
      {"127 nested arrays holding a value", nestedArrays(127, "1"), std::nullopt},
      {"128 nested objects", nestedObjects(128), std::nullopt},
      {"129 nested objects", nestedObjects(129), invalid},
      {"surrounding whitespace", " \t\r\n{} \n", std::nullopt},
      {"form feed around the value", "\f{}", invalid},
      {"NUL after the value", std::string("{}\0", 3), invalid},
      {"empty input", "", invalid},
      {"only whitespace", " \n", invalid},
      {"content after the value", "{} {}", invalid},
      {"trailing comma in an array", "[1,]", invalid},
      {"trailing comma in an object", R"({"a":1,})", invalid},
      {"object of only a comma", "{,}", invalid},
      {"missing colon", R"({"a" 1})", invalid},
      {"missing comma", "[1 2]", invalid},
      {"unclosed array", "[1", invalid},
      {"single quotes", "['a']", invalid},
      {"comment", "[1/*x*/]", invalid},
      {"bare word", "[nul]", invalid},
      {"cut-off literal", "tru", invalid},
      {"literal with a tail", "truex", invalid},
      {"leading zero", "[01]", invalid},
      {"decimal point without digits", "[1.]", invalid},
      {"fraction without integer digits", "[.5]", invalid},
      {"exponent without digits", "[1e]", invalid},
      {"signed exponent without digits", "[1e+]", invalid},
      {"leading plus", "[+1]", invalid},
      {"lone minus", "[-]", invalid},
      {"raw tab in a string", "[\"a\tb\"]", invalid},
      {"raw line feed in a string", "[\"a\nb\"]", invalid},
      {"escaped tab", R"(["a\tb"])", std::nullopt},
      {"unknown escape", R"(["\x41"])", invalid},
      {"short unicode escape", R"(["\u12"])", invalid},
      {"non-hex unicode escape", R"(["\u12G4"])", invalid},
      {"surrogate pair", R"(["\ud83d\ude00"])", std::nullopt},
      {"high surrogate then letter", R"(["\ud83dx"])", invalid},
      {"high surrogate then non-surrogate escape", R"(["\ud83d\u0041"])", invalid},
      {"high surrogate at the end", R"(["\ud83d"])", invalid},
      {"lone low surrogate", R"(["\ude00"])", invalid},
      {"escaped NUL", R"(["\u0000"])", std::nullopt},
      {"invalid UTF-8", "[\"\xC3\x28\"]", invalid},
      {"UTF-8 of a surrogate", "[\"\xED\xA0\x80\"]", invalid},
      {"invalid UTF-8 before an escape", "[\"\xFF\\n\"]", invalid},
      {"unterminated string", "[\"abc", invalid},
      {"escape at the end", "[\"abc\\", invalid},
      {"repeated key", R"({"a":1,"a":2})", SemanticDocumentError::duplicateKey("a")},
      {"repeated key in spellings that are canonically equivalent",
       "{\"\xC3\xA9\":1,\"e\xCC\x81\":2}", SemanticDocumentError::duplicateKey("e\xCC\x81")},
      {"repeated key through an escape", R"({"ab":1,"a\u0062":2})", SemanticDocumentError::duplicateKey("ab")},
      {"same key in a nested object", R"({"a":{"a":1}})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto result = readJSON(c.input);
    if (c.error) {
      // ASSERT stops the test here, because the next line reads an error that an accepted result
      // does not hold.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << result.error().description();
    }
  }
}

TEST(JSONReader, RepeatedKeysAreFoundInLargeObjects) {
  std::string input = "{";
  // Each member ends in a comma, so both texts below can finish the object with one more member.
  for (int i = 0; i < 1000; ++i) input += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string acceptedInput = input + "\"last\":0}";
  const auto accepted = readJSON(acceptedInput);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->root.as<JSONObject>()->members.size(), 1001u);
  // The repeat comes 500 members after the first k500, so a check against nearby keys alone would
  // not find it.
  const std::string refusedInput = input + "\"k500\":0}";
  const auto refused = readJSON(refusedInput);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SemanticDocumentError::duplicateKey("k500"));
}

TEST(JSONReader, KeepsNumbersAsWritten) {
  const auto value = readJSON("[-0,1.50,2E+0,1.0E+2,123456789012345678901234567890]");
  ASSERT_TRUE(value);
  const JSONArray& array = *value->root.as<JSONArray>();
  const char* const texts[] = {"-0", "1.50", "2E+0", "1.0E+2", "123456789012345678901234567890"};
  ASSERT_EQ(array.size(), std::size(texts));
  for (std::size_t i = 0; i < array.size(); ++i) EXPECT_EQ(array[i].as<JSONNumber>()->text, texts[i]);
}

TEST(JSONReader, UnescapesStrings) {
  const auto value = readJSON(R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\ud83d\ude00", "\u0000", "plain \u00E9"])");
  ASSERT_TRUE(value);
  const JSONArray& array = *value->root.as<JSONArray>();
  EXPECT_EQ(*array[0].as<std::string_view>(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(*array[1].as<std::string_view>(), "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(*array[2].as<std::string_view>(), std::string(1, '\0'));
  EXPECT_EQ(*array[3].as<std::string_view>(), "plain \xC3\xA9");
}

// Strings are scanned eight bytes at a time: what ends a plain run (a quote, an escape, a control
// character) is found at every offset, in strings with and without an earlier escape, next to
// bytes the word test must not take for one (0x20, 0x21, 0x23, 0x5B, 0x5D, 0x7F, UTF-8).
TEST(JSONReader, FindsWhatEndsAPlainRunAtEveryOffset) {
  // 0x21 and 0x23 lie on either side of the quote, 0x5B and 0x5D on either side of the backslash,
  // and 0x20 is the first byte above the control characters.
  const std::string neighbours = "\x20\x21\x23\x5B\x5D\x7F\xC3\xA9";
  for (const std::string prefix : {"", "\\n"}) {
    // Twenty offsets take the end of the run through each position in an eight-byte word at least
    // twice.
    for (std::size_t offset = 0; offset < 20; ++offset) {
      SCOPED_TRACE(prefix + " at " + std::to_string(offset));
      const std::string before(offset, 'a');
      // A document's plain strings are views of its input, which must outlive it.
      const std::string input = "[\"" + prefix + before + neighbours + "tail\"]";
      const auto read = readJSON(input);
      ASSERT_TRUE(read);
      const std::string expected = (prefix.empty() ? "" : "\n") + before + neighbours + "tail";
      EXPECT_EQ(*read->root.as<JSONArray>()->at(0).as<std::string_view>(), expected);

      const std::string escapedInput = "[\"" + prefix + before + "\\\"" + neighbours + "\"]";
      const auto escaped = readJSON(escapedInput);
      ASSERT_TRUE(escaped);
      EXPECT_EQ(*escaped->root.as<JSONArray>()->at(0).as<std::string_view>(),
                (prefix.empty() ? "" : "\n") + before + "\"" + neighbours);

      for (const char control : {'\x00', '\x01', '\x1F'}) {
        // The input is a temporary, which is enough here: only success or failure is looked at,
        // before the statement ends.
        EXPECT_FALSE(readJSON("[\"" + prefix + before + control + neighbours + "\"]")) << int(control);
      }
      EXPECT_FALSE(readJSON("[\"" + prefix + before + neighbours)) << "unterminated";
    }
  }
}

TEST(JSONReader, BuildsEveryKindOfValue) {
  const auto value = readJSON(R"({"o":{},"a":[],"s":"","n":0,"t":true,"f":false,"z":null})");
  ASSERT_TRUE(value);
  const JSONObject& object = *value->root.as<JSONObject>();
  EXPECT_TRUE(object.find("o")->as<JSONObject>());
  EXPECT_TRUE(object.find("a")->as<JSONArray>());
  EXPECT_TRUE(object.find("s")->as<std::string_view>());
  EXPECT_TRUE(object.find("n")->as<JSONNumber>());
  EXPECT_EQ(*object.find("t")->as<bool>(), true);
  // The pointer is dereferenced because it is non-null for a stored false too; testing the pointer
  // would only prove the kind.
  EXPECT_EQ(*object.find("f")->as<bool>(), false);
  EXPECT_TRUE(object.find("z")->as<JSONNull>());
  EXPECT_FALSE(object.find("missing"));
  EXPECT_TRUE(object.hasOnlyKeys({"o", "a", "s", "n", "t", "f", "z", "extra"}));
  // Seven names against seven members, with extra in place of z: equal counts are not enough, the
  // names must match too.
  EXPECT_FALSE(object.hasExactlyKeys({"o", "a", "s", "n", "t", "f", "extra"}));
}

}  // namespace
}  // namespace document
