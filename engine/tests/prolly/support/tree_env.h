// A chunk store, a cache and helpers to build trees from entries and read them back, for prolly tests
// and benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chunkstore/store/chunk_store.h"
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

// A key's or value's bytes, as the tree's interfaces take them.
inline const uint8_t* dataOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string intKey(int64_t key);
std::string hex(const ProllyHash& hash);
bool sameHash(const ProllyHash& a, const ProllyHash& b);
// An address no store holds: the hash with its last byte changed.
ProllyHash absentHash(const ProllyHash& hash);

enum class StoreKind {
  kMemory,  // ":memory:": a chunk's zero tail is stored written out
  kFile,    // a store on a file in a temporary folder, created by the first commit: chunks not yet
            // committed keep their zero tails unstored, and sparse reads return the stored bytes only
};

// What the store was asked for and what it added since the environment was made.
struct StoreCounts {
  int64_t gets = 0;       // get and get-sparse calls (of every store in the process)
  int64_t puts = 0;       // put calls (of every store in the process)
  int64_t newChunks = 0;  // chunks added to this store, committed or not
  int64_t newBytes = 0;   // their declared bytes
};

class TreeEnv {
 public:
  explicit TreeEnv(StoreKind kind = StoreKind::kMemory, int32_t cacheCapacity = prolly::kCacheCapacity,
                   int32_t buckets = prolly::kCacheBuckets);
  ~TreeEnv();
  TreeEnv(const TreeEnv&) = delete;
  TreeEnv& operator=(const TreeEnv&) = delete;

  ChunkStore* store() { return &store_; }
  ProllyCache* cache() { return &cache_; }
  StoreCounts counts() const;

  // The tree the chunker builds from the entries (given in ascending key order).
  ProllyHash build(const std::vector<Entry>& entries, uint8_t keyFlags);
  ProllyHash build(const Model& model, uint8_t keyFlags);
  // Every entry of the tree in order through a cursor, values with their zeros written out.
  Model read(const ProllyHash& root, uint8_t keyFlags);
  // Levels of the tree (0 for the empty tree, 1 for a single leaf).
  int height(const ProllyHash& root);

  // Stores the bytes as one chunk, unchecked, and returns its address.
  ProllyHash put(const std::vector<uint8_t>& bytes);
  // The tree under root with the node at victim replaced by the chunk at replacement, which may be
  // damaged or missing: every node on the path down to victim is stored again with the new child
  // address, as a store holding such a tree would present it.
  ProllyHash replaceNode(const ProllyHash& root, const ProllyHash& victim, const ProllyHash& replacement);

  // File stores: makes the chunks put so far durable in the file.
  void commit();
  // File stores: changes one byte of a committed chunk in the file, so that the store finds its bytes
  // no longer match its address.
  void damageOnDisk(const ProllyHash& hash);

 private:
  std::filesystem::path folder_;  // empty for a store in memory
  ChunkStore store_{};
  ProllyCache cache_;
  StoreCounts start_;
};

}  // namespace prolly_test
