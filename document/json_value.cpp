#include "document/json_value.h"

#include <algorithm>

namespace document {

const JSONValue* JSONObject::find(std::string_view key) const {
  for (const JSONMember& member : members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

bool JSONObject::hasExactlyKeys(std::initializer_list<std::string_view> keys) const {
  // Keys within an object are distinct, so equal counts and inclusion make equal sets.
  return members.size() == keys.size() && hasOnlyKeys(keys);
}

bool JSONObject::hasOnlyKeys(std::initializer_list<std::string_view> keys) const {
  return std::all_of(members.begin(), members.end(), [&](const JSONMember& member) {
    return std::find(keys.begin(), keys.end(), member.key) != keys.end();
  });
}

}  // namespace document
