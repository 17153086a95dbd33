/*
 * Appends catalog fields to one byte vector, so the order of the calls is the layout. Integers go
 * out lowest byte first: 0x01020304 becomes 04 03 02 01. The kind decides whether header words and
 * the type and table name texts are written.
 */
#include "catalog_test_support.h"

#include <cstring>

namespace catalog_test {

namespace {

// Keeps only the low 16 bits, so names must stay below 65536 bytes for their length to be right.
void putU16(Bytes& out, size_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}

void putU32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(value >> (8 * i)));
}

void putBytes(Bytes& out, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + length);
}

}  // namespace

ProllyHash filled(uint8_t byte) {
  ProllyHash hash;
  std::memset(hash.bytes, byte, sizeof hash.bytes);
  return hash;
}

Bytes blobOf(char kind, const std::vector<BlobEntry>& entries, uint32_t userVersion, uint32_t applicationId) {
  Bytes out;
  out.push_back(uint8_t(kind));
  putU32(out, uint32_t(entries.size()));
  if (kind == 'F') {
    putU32(out, userVersion);
    putU32(out, applicationId);
  }
  for (const BlobEntry& e : entries) {
    putU32(out, e.number);
    out.push_back(e.flags);
    putBytes(out, e.root.bytes, 20);
    putBytes(out, e.schemaHash.bytes, 20);
    if (kind == 'D') {
      putU16(out, e.name.size());
      putBytes(out, e.name.data(), e.name.size());
      continue;
    }
    // All three lengths come before the first text, unlike kind 'D', where the single length
    // directly precedes its name.
    putU16(out, e.type.size());
    putU16(out, e.name.size());
    putU16(out, e.tblName.size());
    putBytes(out, e.type.data(), e.type.size());
    putBytes(out, e.name.data(), e.name.size());
    putBytes(out, e.tblName.data(), e.tblName.size());
  }
  return out;
}

}  // namespace catalog_test
