/*
 * Hashes the content of a conflict or a violation into a row id by mixing its fields in a fixed
 * order, so equal content gives an equal id wherever the row is stored. Changing the order, the
 * seed or a separator changes the ids.
 */
#include "merge/conflict_rowid.h"

#include <cstring>

#include "encoding/little_endian.h"

namespace {

constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kRowidSeed = 0x14650fb0739d0383ull;
constexpr uint64_t kRowidMask = 0x7fffffffffffffffull;

void mix(uint64_t* hash, const uint8_t* bytes, int32_t length) {
  for (int32_t i = 0; bytes != nullptr && i < length; i++) *hash = (*hash ^ bytes[i]) * kFnvPrime;
}

// Marks where a field ends: base "ab" with empty ours mixes differently from base "a" with ours
// "b".
void mixSeparator(uint64_t* hash) { *hash = (*hash ^ 0) * kFnvPrime; }

// Both row ids start alike: the seed, then the key bytes and the integer key, each closed by a
// separator.
uint64_t keyedHash(const uint8_t* key, int32_t keyLength, int64_t intKey) {
  uint64_t hash = kRowidSeed;
  uint8_t integer[8];
  // A fixed byte order keeps the id independent of the machine's own.
  encodeFixed64(integer, static_cast<uint64_t>(intKey));
  mix(&hash, key, keyLength);
  mixSeparator(&hash);
  mix(&hash, integer, sizeof integer);
  mixSeparator(&hash);
  return hash;
}

}  // namespace

int64_t cfrConflictRowid(const ConflictRow& row) {
  uint64_t hash = keyedHash(row.key, row.keyLength, row.intKey);
  mix(&hash, row.base, row.baseLength);
  mixSeparator(&hash);
  mix(&hash, row.ours, row.oursLength);
  mixSeparator(&hash);
  mix(&hash, row.theirs, row.theirsLength);
  // Clearing the top bit keeps the id from being negative as a signed integer.
  return static_cast<int64_t>(hash & kRowidMask);
}

int64_t cvrViolationRowid(const ViolationRow& row) {
  uint64_t hash = keyedHash(row.key, row.keyLength, row.intKey);
  mix(&hash, row.record, row.recordLength);
  mixSeparator(&hash);
  mix(&hash, &row.type, 1);
  mixSeparator(&hash);
  // A null info hashes like an empty one.
  mix(&hash, reinterpret_cast<const uint8_t*>(row.info), row.info != nullptr ? static_cast<int32_t>(std::strlen(row.info)) : 0);
  return static_cast<int64_t>(hash & kRowidMask);
}
