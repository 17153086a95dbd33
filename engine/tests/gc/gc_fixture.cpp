/*
 * Builds test chunks byte by byte, stores them and walks them back. The chunk builders return
 * plain byte strings, so a test can damage them before use; putChunk turns such a string into a
 * stored chunk and its hash. Because a parent embeds the hashes of its children, content is put
 * bottom up: tree, catalog, commit, then working set. commitBranches makes the results reachable
 * by replacing the store's refs, and reachableFrom follows the same links down again to give tests
 * their expected set of live chunks.
 */
#include "gc_fixture.h"

#include <cstring>

#include <sys/stat.h>

#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/little_endian.h"
#include "objects/chunk_kinds.h"
#include "prolly/cache.h"
#include "prolly/mut_map.h"
#include "prolly/mutate.h"

namespace {

void appendU16(std::string* out, uint16_t value) {
  uint8_t bytes[2];
  encodeFixed16(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), 2);
}
void appendU32(std::string* out, uint32_t value) {
  uint8_t bytes[4];
  encodeFixed32(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), 4);
}
void appendU64(std::string* out, uint64_t value) {
  uint8_t bytes[8];
  encodeFixed64(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), 8);
}
// The length prefix has 16 bits, so text must stay below 65536 bytes for prefix and content to
// agree.
void appendString16(std::string* out, const std::string& text) {
  appendU16(out, static_cast<uint16_t>(text.size()));
  out->append(text);
}

int collect(void* context, const ProllyHash* child, int32_t) {
  static_cast<std::vector<ProllyHash>*>(context)->push_back(*child);
  return SQLITE_OK;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed put is
// reported, and the caller still gets a hash value back.
ProllyHash putChunk(ChunkStore* store, const std::string& bytes) {
  ProllyHash hash{};
  EXPECT_EQ(chunkStorePut(store, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                          &hash),
            SQLITE_OK);
  return hash;
}

}  // namespace

std::string bytesOf(const ProllyHash& hash) { return std::string(reinterpret_cast<const char*>(hash.bytes), 20); }

ProllyHash hashFromByte(uint8_t fill) {
  ProllyHash hash;
  std::memset(hash.bytes, fill, sizeof hash.bytes);
  return hash;
}

// The size is 60 + 20 per parent + the message length: one parent and an empty message give 80
// bytes. The time, author and email are fixed, so equal arguments give equal bytes, and a
// different message is enough to make a distinct commit.
std::string commitChunk(const std::vector<ProllyHash>& parents, const ProllyHash& catalog, const std::string& message) {
  std::string out;
  out.push_back(2);
  out.push_back(static_cast<char>(parents.size()));
  for (const ProllyHash& parent : parents) out += bytesOf(parent);
  out += bytesOf(catalog);
  appendU64(&out, 1700000000);
  appendString16(&out, "author");
  appendString16(&out, "author@example.org");
  appendString16(&out, message);
  return out;
}

std::string catalogChunk(char tag, const std::vector<ProllyHash>& roots) {
  std::string out(1, tag);
  appendU32(&out, static_cast<uint32_t>(roots.size()));
  if (tag == 'F') {
    appendU32(&out, 7);
    appendU32(&out, 9);
  }
  uint32_t number = 2;
  for (const ProllyHash& root : roots) {
    appendU32(&out, number++);
    out.push_back(1);
    out += bytesOf(root);
    out += bytesOf(hashFromByte(0xEE));
    // The number was already incremented when the entry's number was written, so the entry
    // numbered 2 is named "table3".
    const std::string name = "table" + std::to_string(number);
    appendU16(&out, static_cast<uint16_t>(name.size()));
    if (tag != 'D') {
      appendU16(&out, 3);
      appendU16(&out, 0);
    }
    out += name;
    if (tag != 'D') out += "sql";
  }
  return out;
}

// Versions 2 to 5 index the length table; other values would read outside it. Each offset must
// leave room for 20 bytes, or replace would lengthen the string and spoil the exact size: in
// version 4 a hash at 207 ends exactly at 227. Flags are written last, over any hash bytes at the
// same place.
std::string workingSetChunk(uint8_t version, const std::vector<PlacedHash>& hashes, const std::vector<int32_t>& setFlags) {
  static const int32_t kLengths[] = {102, 207, 227, 311};
  std::string out(static_cast<size_t>(kLengths[version - 2]), '\0');
  out[0] = static_cast<char>(version);
  for (const PlacedHash& placed : hashes) out.replace(static_cast<size_t>(placed.offset), 20, bytesOf(placed.hash));
  for (int32_t flag : setFlags) out[static_cast<size_t>(flag)] = 1;
  return out;
}

std::string internalNodeChunk(const std::vector<ProllyHash>& children) {
  const auto count = static_cast<uint32_t>(children.size());
  std::string out = "VKNP";
  out.push_back(1);  // level
  appendU16(&out, static_cast<uint16_t>(count));
  out.push_back(2);  // blob keys
  // Both offset arrays have one entry more than there are children, the last marking the end. Two
  // children give key offsets 0, 1, 2 and value offsets 0, 20, 40, in a node of 74 bytes.
  for (uint32_t i = 0; i <= count; ++i) appendU32(&out, i);        // one-byte keys
  for (uint32_t i = 0; i <= count; ++i) appendU32(&out, 20 * i);   // 20-byte values
  for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<char>('a' + i));
  for (const ProllyHash& child : children) out += bytesOf(child);
  return out;
}

ProllyHash buildTree(ChunkStore* store, int rows, int valueSize, int seed) {
  ProllyCache cache{};
  EXPECT_EQ(prollyCacheInit(&cache, 256, 512), SQLITE_OK);
  ProllyMutMap edits{};
  prollyMutMapInit(&edits, 1, 0);
  std::string value(static_cast<size_t>(valueSize), '\0');
  for (int row = 0; row < rows; ++row) {
    // Row 1, byte 2 and seed 1 give 31 + 14 + 13 = 58. The result depends on the arguments alone,
    // so a tree can be reproduced, while another seed shifts the bytes.
    for (int i = 0; i < valueSize; ++i) value[static_cast<size_t>(i)] = static_cast<char>((row * 31 + i * 7 + seed * 13) & 0xFF);
    EXPECT_EQ(prollyMutMapInsert(&edits, nullptr, 0, row, reinterpret_cast<const uint8_t*>(value.data()), valueSize),
              SQLITE_OK);
  }
  ProllyMutator mutator{store, &cache, ProllyHash{}, &edits, 1, ProllyHash{}, ProllyFlushPath::kNone};
  EXPECT_EQ(prollyMutateFlush(&mutator), SQLITE_OK);
  prollyMutMapFree(&edits);
  prollyCacheFree(&cache);
  return mutator.newRoot;
}

std::set<std::string> reachableFrom(ChunkStore* store, const ProllyHash& root) {
  std::set<std::string> seen;
  std::vector<ProllyHash> queue{root};
  while (!queue.empty()) {
    const ProllyHash hash = queue.back();
    queue.pop_back();
    // A chunk can be queued by several parents, as a tree named by two catalogs is; it is read and
    // expanded on its first visit only.
    if (!seen.insert(bytesOf(hash)).second) continue;
    uint8_t* data = nullptr;
    int32_t length = 0;
    EXPECT_EQ(chunkStoreGet(store, &hash, &data, &length), SQLITE_OK) << hex(hash);
    if (data == nullptr) continue;
    EXPECT_EQ(vaskmereEnumerateChunkChildren(data, length, collect, &queue), SQLITE_OK);
    sqlite3_free(data);
  }
  return seen;
}

BranchContent putBranchContent(ChunkStore* store, int seed, const std::vector<ProllyHash>& parents) {
  BranchContent content;
  content.tree = buildTree(store, 1500, 40, seed);
  content.catalog = putChunk(store, catalogChunk('E', {content.tree}));
  content.commit = putChunk(store, commitChunk(parents, content.catalog, "commit " + std::to_string(seed)));
  content.workingTree = buildTree(store, 40, 24, seed + 1000);
  // Names the committed tree as well, so that tree is reachable through the commit and through the
  // working set, while the working tree hangs on the working set alone.
  content.workingCatalog = putChunk(store, catalogChunk('E', {content.workingTree, content.tree}));
  content.workingSet = putChunk(store, workingSetChunk(2, {{1, content.workingCatalog}, {21, content.catalog},
                                                           {41, content.commit}}));
  return content;
}

int commitBranches(ChunkStore* store, const std::vector<std::pair<std::string, BranchContent>>& branches) {
  std::vector<BranchSpec> specs;
  for (const auto& [name, content] : branches) specs.push_back({name, content.commit});
  // One refs blob with the working sets in place: an intermediate blob would be garbage at once.
  RefsState refs = makeRefs(specs);
  for (size_t i = 0; i < branches.size(); ++i) refs.branches[i].workingSetHash = branches[i].second.workingSet;
  chunkStoreFreeRefsState(&store->refs);
  // The store takes over the new refs state, which is why its old one is freed first and refs is
  // not freed here.
  store->refs = refs;
  int rc = chunkStoreSerializeRefs(store);
  if (rc == SQLITE_OK) rc = chunkStoreCommit(store);
  return rc;
}

void putLibraryWithGarbage(ChunkStore* store, LibraryWithGarbage* library) {
  library->main = putBranchContent(store, 1);
  // The feature branch must be committed before it is deleted, so that its chunks are in the file
  // as garbage. The live set is taken last, from the root hash of the second commit.
  ASSERT_EQ(commitBranches(store, {{"main", library->main}, {"feature", putBranchContent(store, 2)}}), SQLITE_OK);
  ASSERT_EQ(chunkStoreDeleteBranch(store, "feature"), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(store), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store), SQLITE_OK);
  library->live = reachableFrom(store, store->rootHash);
}

uint64_t inodeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_ino) : 0;
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}
