#include "tree_env.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "prolly/byte_order.h"
#include "prolly/chunker.h"
#include "prolly/cursor.h"
#include "prolly/node_io.h"
#include "sqlite3.h"

namespace prolly_test {

namespace {

void check(int rc, const char* what) {
  if (rc != SQLITE_OK) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rc));
}

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

std::string intKey(int64_t key) {
  uint8_t bytes[8];
  prolly::encodeIntKey(key, bytes);
  return std::string(reinterpret_cast<char*>(bytes), 8);
}

std::string hex(const ProllyHash& hash) {
  std::string out;
  char buf[3];
  for (uint8_t b : hash.bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

bool sameHash(const ProllyHash& a, const ProllyHash& b) {
  return std::memcmp(a.bytes, b.bytes, kProllyHashSize) == 0;
}

TreeEnv::TreeEnv(int32_t cacheCapacity, int32_t buckets) : store_(memoryChunkStoreCreate()) {
  check(prollyCacheInit(&cache_, cacheCapacity, buckets), "cache init");
}

TreeEnv::~TreeEnv() {
  prollyCacheFree(&cache_);
  memoryChunkStoreDestroy(store_);
}

ProllyHash TreeEnv::build(const std::vector<Entry>& entries, uint8_t keyFlags) {
  ProllyChunker c{};
  c.store = store_;
  c.cache = &cache_;
  c.keyFlags = keyFlags;
  int rc = SQLITE_OK;
  for (const Entry& e : entries) {
    rc = addToLevel(&c, 0, u8(e.key), int32_t(e.key.size()), u8(e.value), int32_t(e.value.size()), e.zeroTail,
                    0);
    if (rc != SQLITE_OK) break;
  }
  if (rc == SQLITE_OK) rc = prollyChunkerFinish(&c);
  prollyChunkerFree(&c);
  check(rc, "build");
  return c.root;
}

ProllyHash TreeEnv::build(const Model& model, uint8_t keyFlags) {
  std::vector<Entry> entries;
  for (const auto& [k, v] : model) entries.push_back({k, v, 0});
  return build(entries, keyFlags);
}

Model TreeEnv::read(const ProllyHash& root, uint8_t keyFlags) {
  Model out;
  ProllyCursor cur;
  prollyCursorInit(&cur, store_, &cache_, &root, keyFlags, 0);
  int empty = 0;
  check(prollyCursorFirst(&cur, &empty), "first");
  while (cur.state == prolly::kCursorOnEntry) {
    const ProllyNode* leaf = prolly::cursorLeaf(&cur);
    int i = cur.levels[cur.depth].index;
    const uint8_t* value = nullptr;
    int32_t length = 0;
    prollyCursorValue(&cur, &value, &length);
    std::string key(reinterpret_cast<const char*>(prolly::nodeKey(leaf, i)),
                    size_t(prolly::nodeKeyLength(leaf, i)));
    out.emplace(std::move(key), std::string(reinterpret_cast<const char*>(value), size_t(length)));
    check(prollyCursorNext(&cur), "next");
  }
  prollyCursorClose(&cur);
  return out;
}

int TreeEnv::height(const ProllyHash& root) {
  if (prollyHashIsEmpty(&root)) return 0;
  ProllyCacheEntry* entry = nullptr;
  check(prollyLoadNode(store_, &cache_, &root, &entry), "load");
  int levels = entry->node.level + 1;
  prollyCacheRelease(entry);
  return levels;
}

}  // namespace prolly_test
