#include "document/utf8.h"

#include <cassert>
#include <cstdint>
#include <cstring>

namespace document::utf8 {
namespace {

// What a malformed sequence reads as; only reached when a caller broke the valid-UTF-8 rule.
constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Eight ASCII bytes at a time: most document text is ASCII, and this is the reader's hot loop.
std::size_t skipAscii(const unsigned char* bytes, std::size_t size, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < size && bytes[i] < 0x80) ++i;
  return i;
}

// The length of the valid non-ASCII sequence at i, or 0 when it is malformed. The second byte's
// range depends on the lead: this is where overlong forms, surrogates and values above U+10FFFF
// are refused.
std::size_t sequenceLength(const unsigned char* bytes, std::size_t size, std::size_t i) {
  const unsigned char lead = bytes[i];
  unsigned char low = 0x80, high = 0xBF;
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (size - i < length) return 0;
  if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!isContinuation(bytes[i + k])) return 0;
  }
  return length;
}

// How many bytes one U+FFFD stands for: the lead and the continuation bytes that follow it, at
// most three of them (a maximal subpart is never longer).
std::size_t malformedLength(const unsigned char* bytes, std::size_t size, std::size_t i) {
  std::size_t length = 1;
  if (bytes[i] >= 0xC0) {
    while (length < 4 && i + length < size && isContinuation(bytes[i + length])) ++length;
  }
  return length;
}

}  // namespace

bool isAscii(std::string_view text) {
  return skipAscii(reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0) == text.size();
}

bool isValid(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (true) {
    i = skipAscii(bytes, size, i);
    if (i == size) return true;
    const std::size_t length = sequenceLength(bytes, size, i);
    if (length == 0) return false;
    i += length;
  }
}

std::string repaired(std::string_view text) {
  if (isValid(text)) return std::string(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = bytes[i] < 0x80 ? 1 : sequenceLength(bytes, text.size(), i);
    if (length == 0) {
      append(out, kReplacement);
      i += malformedLength(bytes, text.size(), i);
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void append(std::string& out, char32_t c) {
  assert(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

char32_t next(std::string_view text, std::size_t& position) {
  assert(position < text.size());
  const auto lead = static_cast<unsigned char>(text[position++]);
  if (lead < 0x80) return lead;
  if (lead < 0xC0) return kReplacement;
  const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if (position == text.size() || !isContinuation(static_cast<unsigned char>(text[position]))) return kReplacement;
    c = (c << 6) | (static_cast<unsigned char>(text[position++]) & 0x3F);
  }
  return c;
}

char32_t previous(std::string_view text, std::size_t& position) {
  assert(position > 0);
  std::size_t start = position - 1;
  while (start > 0 && position - start < 4 && isContinuation(static_cast<unsigned char>(text[start]))) --start;
  std::size_t cursor = start;
  const char32_t c = next(text, cursor);
  if (cursor != position) {
    position -= 1;
    return kReplacement;
  }
  position = start;
  return c;
}

}  // namespace document::utf8
