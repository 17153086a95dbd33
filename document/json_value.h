// The tree the codec's strict reader builds. Texts are views: into the input where it could be
// taken as it stands, else into text the reader made (see JSONDocument). Numbers keep their source
// text (the version check works on it); object keys are held in normalisation form C, so that
// canonically equivalent spellings of a key are one key.
#pragma once

#include <initializer_list>
#include <string_view>
#include <variant>
#include <vector>

namespace document {

struct JSONValue;
struct JSONMember;

struct JSONObject {
  std::vector<JSONMember> members;  // the reader refuses repeated keys

  const JSONValue* find(std::string_view key) const;
  // Whether the keys are exactly these (in any order).
  bool hasExactlyKeys(std::initializer_list<std::string_view> keys) const;
  // Whether every key is one of these.
  bool hasOnlyKeys(std::initializer_list<std::string_view> keys) const;
};

using JSONArray = std::vector<JSONValue>;

struct JSONNumber {
  std::string_view text;  // byte for byte as written: sign, fraction and exponent included
};

struct JSONNull {};

struct JSONValue {
  std::variant<JSONObject, JSONArray, std::string_view, JSONNumber, bool, JSONNull> value;

  template <typename T>
  const T* as() const { return std::get_if<T>(&value); }
};

struct JSONMember {
  std::string_view key;
  JSONValue value;
};

}  // namespace document
