// Catalog blobs written field by field as their format says, independently of the writer under
// test, for byte-exact expectations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunkstore/hashing/prolly_hash.h"

namespace catalog_test {

using Bytes = std::vector<uint8_t>;

// A hash of twenty equal bytes.
ProllyHash filled(uint8_t byte);

struct BlobEntry {
  uint32_t number;
  uint8_t flags;
  ProllyHash root;
  ProllyHash schemaHash;
  std::string type;  // not written in kind 'D'
  std::string name;
  std::string tblName;  // not written in kind 'D'
};

// A blob of that kind with the entries in the order given; kind 'F' carries the two header words.
Bytes blobOf(char kind, const std::vector<BlobEntry>& entries, uint32_t userVersion = 0,
             uint32_t applicationId = 0);

}  // namespace catalog_test
