/*
 * Builds JSON text by appending to one string as the calls come in. A stack with one flag per open
 * container, plus a flag set between a key and its value, decides where commas go. Calls must nest
 * properly, and inside an object each value needs a key call first; asserts guard part of this
 * order.
 */
#include "document/json_writer.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

namespace document {
namespace {

void appendEscaped(std::string& out, std::string_view text, SlashEscaping slashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    // char may be signed, and a UTF-8 byte such as 0xC3 would then compare below 0x20 and be
    // escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || (c == '/' && slashes == SlashEscaping::escaped)) {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

template <typename T>
void appendDecimal(std::string& out, T value) {
  // Room enough: a 64-bit integer takes at most 20 characters and a shortest-form double at most
  // 24.
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

}  // namespace

void JSONWriter::beforeValue() {
  // key() has already written the colon and the comma where one was due, so the value only clears
  // the flag.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasEntry_.empty()) {
    if (hasEntry_.back()) out_.push_back(',');
    hasEntry_.back() = true;
  }
}

JSONWriter& JSONWriter::beginObject() {
  // This must run before the push, since it reads and marks the enclosing container's flag.
  beforeValue();
  out_.push_back('{');
  hasEntry_.push_back(false);
  return *this;
}

JSONWriter& JSONWriter::endObject() {
  assert(!hasEntry_.empty() && !afterKey_);
  hasEntry_.pop_back();
  out_.push_back('}');
  return *this;
}

JSONWriter& JSONWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  hasEntry_.push_back(false);
  return *this;
}

JSONWriter& JSONWriter::endArray() {
  assert(!hasEntry_.empty());
  hasEntry_.pop_back();
  out_.push_back(']');
  return *this;
}

JSONWriter& JSONWriter::key(std::string_view name) {
  assert(!hasEntry_.empty() && !afterKey_);
  if (hasEntry_.back()) out_.push_back(',');
  hasEntry_.back() = true;
  appendEscaped(out_, name, slashes_);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

JSONWriter& JSONWriter::string(std::string_view text) {
  beforeValue();
  appendEscaped(out_, text, slashes_);
  return *this;
}

JSONWriter& JSONWriter::integer(std::int64_t value) {
  beforeValue();
  appendDecimal(out_, value);
  return *this;
}

JSONWriter& JSONWriter::unsignedInteger(std::uint64_t value) {
  beforeValue();
  appendDecimal(out_, value);
  return *this;
}

JSONWriter& JSONWriter::number(double value) {
  assert(std::isfinite(value));
  beforeValue();
  appendDecimal(out_, value);
  return *this;
}

JSONWriter& JSONWriter::boolean(bool value) {
  beforeValue();
  out_.append(value ? "true" : "false");
  return *this;
}

JSONWriter& JSONWriter::null() {
  beforeValue();
  out_.append("null");
  return *this;
}

}  // namespace document
