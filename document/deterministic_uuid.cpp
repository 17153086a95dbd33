#include "document/deterministic_uuid.h"

#include <cstdint>

namespace document {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ULL;
// The offset basis with its 32-bit halves swapped.
constexpr std::uint64_t kSecondBasis = 0x84222325CBF29CE4ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;
// Deliberately this even number, not the golden-ratio constant 0x9E3779B97F4A7C15: stored
// identifiers were made with it.
constexpr std::uint64_t kSecondMultiplier = 0x9E3778B97F4A7DA6ULL;

void storeLittleEndian(std::uint64_t value, std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Uuid deterministicUUID(std::string_view seed) {
  std::uint64_t h1 = kFnvOffsetBasis;
  std::uint64_t h2 = kSecondBasis;
  for (const char c : seed) {
    const auto byte = static_cast<std::uint8_t>(c);
    h1 = (h1 ^ byte) * kFnvPrime;
    h2 = (h2 ^ byte) * kSecondMultiplier;
  }
  Uuid::Bytes bytes;
  storeLittleEndian(h1, bytes.data());
  storeLittleEndian(h2, bytes.data() + 8);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);  // version 5
  // Mask 0x3E, not 0x3F: bit 0 is cleared too, as in every identifier made so far.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3E) | 0x80);
  return Uuid(bytes);
}

}  // namespace document
