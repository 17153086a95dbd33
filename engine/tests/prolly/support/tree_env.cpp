/*
 * Gives tests a private chunk store and node cache, builds trees in them through the chunker,
 * reads them back through a cursor, and swaps or damages single chunks. The constructor opens the
 * store, sets up the cache and then records the counts that later readings are measured from.
 * Failing result codes passed to check become std::runtime_error. Damaging a chunk on disk needs a
 * commit first, since only chunks in the file can be changed there.
 */
#include "tree_env.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "prolly/byte_order.h"
#include "prolly/chunker.h"
#include "prolly/cursor.h"
#include "prolly/node_io.h"
#include "sqlite3.h"
#include "store_calls.h"

namespace prolly_test {

namespace {

void check(int rc, const char* what) {
  if (rc != SQLITE_OK) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rc));
}

std::filesystem::path temporaryFolder() {
  static std::atomic<int> next{0};
  // The process id keeps parallel test programs apart and the counter keeps environments within
  // one process apart: process 412 gets prolly-tree-env-412-0, then prolly-tree-env-412-1.
  const std::string name = "prolly-tree-env-" + std::to_string(getpid()) + "-" + std::to_string(next++);
  std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder);
  return folder;
}

// Chunks the store holds and their declared bytes: pending, recent and in the eager index.
std::pair<int64_t, int64_t> heldChunks(const ChunkStore& store) {
  int64_t chunks = 0, bytes = 0;
  auto add = [&](const ChunkIndexEntry* entries, int32_t count) {
    chunks += count;
    for (int32_t i = 0; i < count; ++i) bytes += entries[i].length;
  };
  add(store.pending.entries, store.pending.count);
  add(store.recent.entries, store.recent.count);
  add(store.index.entries, store.index.count);
  return {chunks, bytes};
}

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

ProllyHash absentHash(const ProllyHash& hash) {
  ProllyHash out = hash;
  // XOR with a nonzero mask changes the byte whatever its value, so the result differs from the
  // input; 0x00 becomes 0x5a.
  out.bytes[kProllyHashSize - 1] ^= 0x5a;
  return out;
}

TreeEnv::TreeEnv(StoreKind kind, int32_t cacheCapacity, int32_t buckets)
    : folder_(kind == StoreKind::kFile ? temporaryFolder() : std::filesystem::path()) {
  const std::string path = folder_.empty() ? ":memory:" : (folder_ / "trees.vkm").string();
  check(chunkStoreOpen(&store_, nullptr, path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), "store open");
  check(prollyCacheInit(&cache_, cacheCapacity, buckets), "cache init");
  // start_ is still all zero here, so counts() returns absolute totals. Later calls subtract them:
  // with 40 gets recorded now and 43 at a later call, counts() reports 3.
  start_ = counts();
}

TreeEnv::~TreeEnv() {
  prollyCacheFree(&cache_);
  chunkStoreClose(&store_);
  // The error_code overload keeps a failed removal from throwing out of the destructor. The store
  // is closed before its folder goes.
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

StoreCounts TreeEnv::counts() const {
  const StoreCalls calls = storeCalls();
  const auto [chunks, bytes] = heldChunks(store_);
  return StoreCounts{calls.gets - start_.gets, calls.puts - start_.puts, chunks - start_.newChunks,
                     bytes - start_.newBytes};
}

ProllyHash TreeEnv::build(const std::vector<Entry>& entries, uint8_t keyFlags) {
  ProllyChunker c{};
  c.store = &store_;
  c.cache = &cache_;
  c.keyFlags = keyFlags;
  int rc = SQLITE_OK;
  for (const Entry& e : entries) {
    rc = addToLevel(&c, 0, dataOf(e.key), int32_t(e.key.size()), dataOf(e.value), int32_t(e.value.size()), e.zeroTail,
                    0);
    if (rc != SQLITE_OK) break;
  }
  if (rc == SQLITE_OK) rc = prollyChunkerFinish(&c);
  // Freed before check, so the chunker is released even when the build failed and check throws.
  // c.root is read after this call and has to survive it.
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
  prollyCursorInit(&cur, &store_, &cache_, &root, keyFlags, 0);
  int empty = 0;
  check(prollyCursorFirst(&cur, &empty), "first");
  // The state alone ends the loop, also for a tree without entries, so the empty flag is not
  // consulted. Key and value are copied into strings before the cursor moves on.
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
  check(prollyLoadNode(&store_, &cache_, &root, &entry), "load");
  // Levels count up from 0 at the leaves, so a root at level 2 means a height of 3. The level is
  // read before the entry is released.
  int levels = entry->node.level + 1;
  prollyCacheRelease(entry);
  return levels;
}

ProllyHash TreeEnv::put(const std::vector<uint8_t>& bytes) {
  ProllyHash hash;
  check(chunkStorePut(&store_, bytes.data(), int32_t(bytes.size()), &hash), "put");
  return hash;
}

// Works depth first and returns the subtree's new address, or root itself if victim is not below
// it, in which case nothing is stored. For a leaf victim in a tree of height 3, the leaf's parent
// is stored again, then the root. Addresses are compared before loading, so neither victim nor
// replacement is read.
ProllyHash TreeEnv::replaceNode(const ProllyHash& root, const ProllyHash& victim, const ProllyHash& replacement) {
  if (sameHash(root, victim)) return replacement;
  ProllyCacheEntry* entry = nullptr;
  check(prollyLoadNode(&store_, &cache_, &root, &entry), "load");
  const ProllyNode* node = &entry->node;
  // A leaf's values are entry data, not child addresses, so the descent stops here.
  if (node->level == 0) {
    prollyCacheRelease(entry);
    return root;
  }
  // Internal nodes are held whole, never with a zero tail.
  std::vector<uint8_t> bytes(entry->data, entry->data + entry->declaredLength);
  bool changed = false;
  for (int i = 0; i < node->count; ++i) {
    const uint8_t* value = prolly::nodeValue(node, i);
    ProllyHash child;
    std::memcpy(child.bytes, value, kProllyHashSize);
    const ProllyHash updated = replaceNode(child, victim, replacement);
    if (sameHash(updated, child)) continue;
    // The address sits at the same offset in the copy as in the cached chunk, so the cached bytes
    // stay unchanged. The entry is held until the loop ends because node and value point into it.
    std::memcpy(bytes.data() + (value - entry->data), updated.bytes, kProllyHashSize);
    changed = true;
  }
  prollyCacheRelease(entry);
  return changed ? put(bytes) : root;
}

void TreeEnv::commit() { check(chunkStoreCommit(&store_), "commit"); }

void TreeEnv::damageOnDisk(const ProllyHash& hash) {
  ChunkLocation at;
  check(chunkStoreLocateChunk(&store_, &hash, &at), "locate");
  // Rejects stores that have no file and chunks that are still pending.
  if (store_.file == nullptr || (at.home != ChunkHome::kRecent && at.home != ChunkHome::kIndex))
    throw std::runtime_error("the chunk is not in the file");
  // The u32 length, then the stored bytes; change the middle one.
  const int64_t stored = int64_t{at.entry.length} - at.zeroTail;
  std::fstream file(std::string(store_.path), std::ios::in | std::ios::out | std::ios::binary);
  // Only the stored bytes are in the file: a declared length of 1000 with a zero tail of 600
  // leaves 400, so the byte at offset + 4 + 200 is changed.
  file.seekg(at.entry.offset + 4 + stored / 2);
  const char byte = char(file.get() ^ 0x20);
  // Reading moved the file position on by one, and a file stream needs a seek between a read and a
  // write.
  file.seekp(at.entry.offset + 4 + stored / 2);
  file.put(byte);
  if (!file.flush()) throw std::runtime_error("damaging the file failed");
}

}  // namespace prolly_test
