// The one JSON writer of the application's records (backup metadata, the account registry, restore
// journals, keychain records); document/json_reader.h reads what it writes. It writes compactly, in
// the order the caller gives: members appear as written, so a caller that wants sorted keys writes
// them sorted. Integers are written exactly over the whole 64-bit range, doubles in the shortest
// form that reads back to the same value. Strings escape only the quotation mark, the reverse
// solidus and U+0000 to U+001F (the slash stays a slash); other bytes pass as they are, so texts
// must be valid UTF-8. Records whose readers expect the solidus escaped (the account registry,
// signed proofs) ask for it with `SlashEscaping::escaped`; either form reads back the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace document {

enum class SlashEscaping { plain, escaped };

class JSONWriter {
 public:
  explicit JSONWriter(SlashEscaping slashes = SlashEscaping::plain) : slashes_(slashes) {}

  JSONWriter& beginObject();
  JSONWriter& endObject();
  JSONWriter& beginArray();
  JSONWriter& endArray();
  // Inside an object: the key of the next value.
  JSONWriter& key(std::string_view name);

  JSONWriter& string(std::string_view text);
  JSONWriter& integer(std::int64_t value);
  JSONWriter& unsignedInteger(std::uint64_t value);
  // Finite values only: JSON has no infinity or NaN.
  JSONWriter& number(double value);
  JSONWriter& boolean(bool value);
  JSONWriter& null();

  // The text written so far; complete once every object and array is closed.
  const std::string& text() const { return out_; }

 private:
  void beforeValue();

  SlashEscaping slashes_;
  std::string out_;
  // Per open container: whether it has a member or element yet.
  std::vector<bool> hasEntry_;
  bool afterKey_ = false;
};

}  // namespace document
