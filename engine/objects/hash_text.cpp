/*
 * Converts hashes to and from hexadecimal text, two digits per byte with the high half first.
 */
#include "objects/hash_text.h"

#include <cstring>

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void vaskmereHashToHex(const ProllyHash& hash, char (&text)[kHashTextLength + 1]) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < kProllyHashSize; ++i) {
    // Byte 0x3F gives '3', then 'f'.
    text[2 * i] = kDigits[hash.bytes[i] >> 4];
    text[2 * i + 1] = kDigits[hash.bytes[i] & 0x0F];
  }
  text[kHashTextLength] = '\0';
}

bool vaskmereHashFromHex(const char* text, ProllyHash* hash) {
  // The exact length keeps the loop's indexing inside the text.
  if (text == nullptr || std::strlen(text) != kHashTextLength) return false;
  // Parsed into a local so a bad digit leaves the caller's hash unchanged.
  ProllyHash parsed;
  for (size_t i = 0; i < kProllyHashSize; ++i) {
    const int high = digitValue(text[2 * i]);
    const int low = digitValue(text[2 * i + 1]);
    // digitValue gives -1 for a non-digit, which must not reach the shift.
    if (high < 0 || low < 0) return false;
    parsed.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  *hash = parsed;
  return true;
}
