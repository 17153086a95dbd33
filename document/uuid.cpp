/*
 * Converts between the 16 bytes of a Uuid and its hyphenated text, and hashes the bytes. Both
 * writers share one routine and differ only in the digit table they pass.
 */
#include "document/uuid.h"

#include <cstring>

namespace document {
namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

// Groups of 8, 4, 4 and 4 digits, each followed by one hyphen, put the hyphens at 8, 13, 18 and
// 23.
bool isHyphenPosition(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void appendText(const Uuid::Bytes& bytes, const char* digits, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + Uuid::kTextLength);
  char* p = out.data() + start;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte indexes, not text positions: 4 bytes are 8 digits, so the first hyphen lands at text
    // index 8.
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = digits[bytes[i] >> 4];
    *p++ = digits[bytes[i] & 0x0F];
  }
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // The fixed length leaves exactly 32 digits after the four hyphens, which keeps nibble / 2
  // within the 16 bytes.
  if (text.size() != kTextLength) return std::nullopt;
  Bytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hexValue(text[i]);
    if (value < 0) return std::nullopt;
    // The even nibble fills the high half: "23" gives 0x20, then 0x23.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? value << 4 : value));
    ++nibble;
  }
  return Uuid(bytes);
}

std::string Uuid::upperText() const {
  std::string text;
  appendText(bytes_, kUpperDigits, text);
  return text;
}

std::string Uuid::lowerText() const {
  std::string text;
  appendText(bytes_, kLowerDigits, text);
  return text;
}

void Uuid::appendUpperText(std::string& out) const { appendText(bytes_, kUpperDigits, out); }

}  // namespace document

std::size_t std::hash<document::Uuid>::operator()(const document::Uuid& uuid) const noexcept {
  std::uint64_t low = 0, high = 0;
  std::memcpy(&low, uuid.bytes().data(), sizeof low);
  std::memcpy(&high, uuid.bytes().data() + sizeof low, sizeof high);
  // Multiplying one half first keeps equal halves from cancelling to zero under the xor.
  return static_cast<std::size_t>(low ^ (high * 0x9E3779B97F4A7C15ULL));
}
