// A store, a cache and helpers to build trees from entries and read them back, for prolly tests
// and benchmarks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "memory_chunk_store.h"
#include "prolly/cache.h"
#include "prolly/chunk_store_services.h"

namespace prolly_test {

// A leaf entry: key and value bytes, and zeros that follow the value.
struct Entry {
  std::string key;
  std::string value;
  int64_t zeroTail = 0;
  bool operator==(const Entry& o) const { return key == o.key && value == o.value && zeroTail == o.zeroTail; }
};

// Key-ordered entries, as a plain ordered map: the oracle of the tree tests.
using Model = std::map<std::string, std::string>;

std::string intKey(int64_t key);
std::string hex(const ProllyHash& hash);
bool sameHash(const ProllyHash& a, const ProllyHash& b);

class TreeEnv {
 public:
  explicit TreeEnv(int32_t cacheCapacity = prolly::kCacheCapacity, int32_t buckets = prolly::kCacheBuckets);
  ~TreeEnv();
  TreeEnv(const TreeEnv&) = delete;
  TreeEnv& operator=(const TreeEnv&) = delete;

  ChunkStore* store() { return store_; }
  ProllyCache* cache() { return &cache_; }

  // The tree the chunker builds from the entries (given in ascending key order).
  ProllyHash build(const std::vector<Entry>& entries, uint8_t keyFlags);
  ProllyHash build(const Model& model, uint8_t keyFlags);
  // Every entry of the tree in order through a cursor, values with their zeros written out.
  Model read(const ProllyHash& root, uint8_t keyFlags);
  // Levels of the tree (0 for the empty tree, 1 for a single leaf).
  int height(const ProllyHash& root);

 private:
  ChunkStore* store_;
  ProllyCache cache_;
};

}  // namespace prolly_test
