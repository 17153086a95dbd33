/*
 * Tells from a chunk's bytes which kind it is and reports the hashes of the chunks it refers to.
 * Classification tries one test per kind in a fixed order; enumeration classifies first and then
 * runs the walker for that kind. Each walker passes its raw hashes to a ChildSink, which numbers
 * them, skips empty ones and hands the rest to the caller's callback, whose non-zero result ends
 * the walk. The walkers read their first fields without a length check of their own because
 * classification has already required the minimum length. Nothing is kept between calls.
 */
#include "objects/chunk_kinds.h"

#include <cstring>

#include "chunkstore/refs/refs_blob.h"
#include "encoding/little_endian.h"
#include "objects/commit_object.h"
#include "prolly/node.h"
#include "sqlite3.h"

namespace {

constexpr int32_t kHashSize = static_cast<int32_t>(kProllyHashSize);

constexpr int32_t kCommitParentsOffset = 2;
constexpr int32_t kCommitTimeSize = 8;
constexpr int32_t kCommitStringCount = 3;

constexpr uint8_t kBlobTagVersion = 1;
constexpr int32_t kTaggedBlobMinLength = 6;
constexpr char kConflictsTag[3] = {'V', 'K', 'C'};
constexpr char kViolationsTag[3] = {'V', 'K', 'V'};

constexpr uint8_t kRefsTag = kRefsBlobVersion;
constexpr int32_t kTaggedMinLength = 5;  // catalog and refs: the tag and a u32 count

constexpr uint8_t kCatalogTagD = 'D';
constexpr uint8_t kCatalogTagE = 'E';
constexpr uint8_t kCatalogTagF = 'F';
constexpr int32_t kCatalogCountOffset = 1;
constexpr int32_t kCatalogEntriesOffset = 5;
constexpr int32_t kCatalogFExtraSize = 8;  // two u32 values after the count of an "F" catalog
constexpr uint32_t kCatalogMaxTables = 9999;
// Table number, flags and two hashes make 45 bytes: within an entry the tree root lies at 5 to 24,
// the second hash at 25 to 44, and the string lengths start at 45.
constexpr int32_t kCatalogEntryFixedSize = 4 + 1 + 2 * kHashSize;
constexpr int32_t kCatalogRootOffsetInEntry = 5;

struct WorkingSetLayout {
  uint8_t version;
  int32_t length;
};
// Each length ends just after the last hash read for that version: 82 + 20 = 102 for version 2,
// 207 + 20 = 227 for version 4 and 291 + 20 = 311 for version 5. A change to an offset below has
// to keep within these lengths.
constexpr WorkingSetLayout kWorkingSetLayouts[] = {{2, 102}, {3, 207}, {4, 227}, {5, 311}};
constexpr int32_t kWorkingSetFixedHashes[] = {1, 21, 41, 82};
constexpr int32_t kWorkingSetFlagA = 61;
constexpr int32_t kWorkingSetHashA = 62;
constexpr int32_t kWorkingSetFlagB = 102;
constexpr int32_t kWorkingSetHashesB[] = {103, 123};
constexpr int32_t kWorkingSetMinLengthB = 143;
constexpr int32_t kWorkingSetHashV4 = 207;
constexpr int32_t kWorkingSetMinLengthV4 = 227;
constexpr int32_t kWorkingSetHashV5 = 291;
constexpr int32_t kWorkingSetMinLengthV5 = 311;

// The length is compared first, so memcmp does not read past a chunk shorter than the prefix.
bool hasPrefix(const uint8_t* data, int32_t length, const void* prefix, int32_t prefixLength) {
  return length >= prefixLength && std::memcmp(data, prefix, static_cast<size_t>(prefixLength)) == 0;
}

bool isProllyNode(const uint8_t* data, int32_t length) {
  return length >= prolly::kNodeHeaderSize && hasPrefix(data, length, prolly::kNodeMagic, prolly::kNodeMagicSize);
}

// The length a commit with this header would have, or -1 when its fields run past the end. The
// classification checks the layout without decoding; the children come from the commit reader.
int64_t commitLayoutLength(const uint8_t* data, int32_t length) {
  if (length < kCommitParentsOffset || data[0] != kCommitFormatVersion || data[1] > kCommitMaxParents) return -1;
  // 64-bit, so that adding string lengths cannot overflow. Without parents the strings start at 2
  // + 20 + 8 = 30, with one parent at 50.
  int64_t at = kCommitParentsOffset + int64_t{data[1]} * kHashSize + kHashSize + kCommitTimeSize;
  for (int i = 0; i < kCommitStringCount; ++i) {
    // Only the two length bytes are checked here. If the last string itself runs past the end, the
    // result is larger than the chunk and the comparison in isCommit fails. With no parents and
    // strings of 1, 0 and 2 bytes the position goes 30, 33, 35, 39, so the chunk must have exactly
    // 39 bytes.
    if (at + 2 > length) return -1;
    at += 2 + decodeFixed16(data + at);
  }
  return at;
}

bool isCommit(const uint8_t* data, int32_t length) { return commitLayoutLength(data, length) == length; }

bool isTaggedBlob(const uint8_t* data, int32_t length, const char (&tag)[3]) {
  return length >= kTaggedBlobMinLength && hasPrefix(data, length, tag, 3) && data[3] == kBlobTagVersion;
}

bool isWorkingSet(const uint8_t* data, int32_t length) {
  for (const WorkingSetLayout& layout : kWorkingSetLayouts) {
    // The version byte selects one layout, and a wrong length for it settles the answer. The byte
    // is read without a check, which relies on the caller having refused chunks shorter than 4
    // bytes.
    if (data[0] == layout.version) return length == layout.length;
  }
  return false;
}

bool isCatalog(const uint8_t* data, int32_t length) {
  if (length < kTaggedMinLength) return false;
  // An "F" catalog needs 5 + 8 = 13 bytes, so its entries never start beyond the end of the chunk.
  if (data[0] == kCatalogTagF) return length >= kCatalogEntriesOffset + kCatalogFExtraSize;
  return data[0] == kCatalogTagD || data[0] == kCatalogTagE;
}

// Hands the enumeration's children to the callback and counts their positions.
class ChildSink {
 public:
  ChildSink(ChunkChildCallback callback, void* context) : callback_(callback), context_(context) {}

  // Copies the hash out of the chunk, so the pointer the callback receives is good only during the
  // call.
  int add(const uint8_t* hashBytes) {
    ProllyHash hash;
    std::memcpy(hash.bytes, hashBytes, kProllyHashSize);
    // The position advances before the empty test, so a child keeps its number whether or not the
    // hashes before it are set.
    const int32_t position = next_++;
    if (prollyHashIsEmpty(&hash)) return SQLITE_OK;
    return callback_(context_, &hash, position);
  }

 private:
  ChunkChildCallback callback_;
  void* context_;
  int32_t next_ = 0;
};

int commitChildren(const uint8_t* data, int32_t length, ChildSink& sink) {
  VaskmereCommit commit;
  int rc = vaskmereCommitDeserialize(data, static_cast<size_t>(length), &commit);
  if (rc != SQLITE_OK) return rc;
  // Only the strings are released; the hashes and the parent count stay in the record and are read
  // below.
  vaskmereCommitClear(&commit);
  for (int32_t i = 0; rc == SQLITE_OK && i < commit.parentCount; ++i) rc = sink.add(commit.parents[i].bytes);
  if (rc == SQLITE_OK) rc = sink.add(commit.catalog.bytes);
  return rc;
}

int parsedNodeChildren(const ProllyNode& node, ChildSink& sink) {
  if (node.level == 0) return SQLITE_OK;
  for (int i = 0; i < node.count; ++i) {
    // Entries are checked as the walk goes, so children before a value of the wrong size have
    // already been reported when SQLITE_CORRUPT comes back.
    if (prolly::nodeValLength(&node, i) != kHashSize) return SQLITE_CORRUPT;
    const int rc = sink.add(prolly::nodeValue(&node, i));
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int nodeChildren(const uint8_t* data, int32_t length, ChildSink& sink) {
  ProllyNode node;
  const int rc = prollyNodeParseSparse(&node, data, length, length);
  return rc == SQLITE_OK ? parsedNodeChildren(node, sink) : rc;
}

// Steps from entry to entry, since the strings give each one its own length. For a "D" catalog
// whose first table has 3 bytes of strings, the entry starts at 5, its length field is at 50, the
// strings at 52, and the next entry at 55.
int catalogChildren(const uint8_t* data, int32_t length, ChildSink& sink) {
  const uint32_t tables = decodeFixed32(data + kCatalogCountOffset);
  if (tables > kCatalogMaxTables) return SQLITE_CORRUPT;
  const int32_t stringLengths = data[0] == kCatalogTagD ? 1 : 3;
  int64_t at = kCatalogEntriesOffset + (data[0] == kCatalogTagF ? kCatalogFExtraSize : 0);
  for (uint32_t t = 0; t < tables; ++t) {
    const int64_t lengthsAt = at + kCatalogEntryFixedSize;
    // The length fields must lie inside the chunk before they are decoded; the strings they
    // announce are checked after that.
    if (lengthsAt + 2 * stringLengths > length) return SQLITE_CORRUPT;
    int64_t strings = 0;
    for (int32_t s = 0; s < stringLengths; ++s) strings += decodeFixed16(data + lengthsAt + 2 * s);
    const int64_t next = lengthsAt + 2 * stringLengths + strings;
    if (next > length) return SQLITE_CORRUPT;
    // The root is reported once its entry is known to fit. Roots of earlier tables have gone out
    // by then, even if a later entry turns out to be damaged.
    const int rc = sink.add(data + at + kCatalogRootOffsetInEntry);
    if (rc != SQLITE_OK) return rc;
    at = next;
  }
  return SQLITE_OK;
}

int workingSetChildren(const uint8_t* data, int32_t length, ChildSink& sink) {
  int rc = SQLITE_OK;
  for (int32_t offset : kWorkingSetFixedHashes) {
    if ((rc = sink.add(data + offset)) != SQLITE_OK) return rc;
  }
  if (data[kWorkingSetFlagA] != 0 && (rc = sink.add(data + kWorkingSetHashA)) != SQLITE_OK) return rc;
  const uint8_t version = data[0];
  // The version is tested before the flag is read: a version 2 chunk has 102 bytes, so it has no
  // byte at offset 102.
  if (version >= 3 && length >= kWorkingSetMinLengthB && data[kWorkingSetFlagB] != 0) {
    for (int32_t offset : kWorkingSetHashesB) {
      if ((rc = sink.add(data + offset)) != SQLITE_OK) return rc;
    }
  }
  // Versions 4 and 5 keep their last hash at different offsets, so version 5 must not take the
  // version 4 branch.
  if (version == 4 && length >= kWorkingSetMinLengthV4) return sink.add(data + kWorkingSetHashV4);
  if (version >= 5 && length >= kWorkingSetMinLengthV5) return sink.add(data + kWorkingSetHashV5);
  return SQLITE_OK;
}

// Adapter for the refs decoder; the context must be the ChildSink that refsChildren passes.
int visitRefsHash(void* context, const ProllyHash* hash) {
  return static_cast<ChildSink*>(context)->add(hash->bytes);
}

int refsChildren(const uint8_t* data, int32_t length, ChildSink& sink) {
  // Validate the whole blob first, so that no child is reported from a blob that turns out damaged.
  const int rc = chunkStoreDecodeRefsV7(data, length, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return chunkStoreDecodeRefsV7(data, length, nullptr, visitRefsHash, &sink);
}

}  // namespace

VaskmereChunkKind vaskmereClassifyChunk(const uint8_t* data, int32_t length) {
  // The minimum of 4 bytes lets the tests below look at the first byte, which isWorkingSet does
  // without a length check.
  if (data == nullptr || length < 4) return kChunkUnknown;
  if (isProllyNode(data, length)) return kChunkProllyNode;
  // Must come before the working-set test, because both kinds can begin with byte 2. A 102-byte
  // chunk may be a commit with one parent and 46 bytes of strings (36 + 20 + 46), and only the
  // exact layout tells it apart.
  if (isCommit(data, length)) return kChunkCommit;
  if (isTaggedBlob(data, length, kConflictsTag)) return kChunkConflicts;
  if (isTaggedBlob(data, length, kViolationsTag)) return kChunkConstraintViolations;
  if (isWorkingSet(data, length)) return kChunkWorkingSet;
  if (isCatalog(data, length)) return kChunkCatalog;
  if (length >= kTaggedMinLength && data[0] == kRefsTag) return kChunkRefs;
  return kChunkUnknown;
}

const char* vaskmereChunkKindName(VaskmereChunkKind kind) {
  switch (kind) {
    case kChunkCommit:
      return "commit";
    case kChunkProllyNode:
      return "prolly-node";
    case kChunkCatalog:
      return "catalog";
    case kChunkWorkingSet:
      return "working-set";
    case kChunkRefs:
      return "refs";
    case kChunkConflicts:
      return "conflicts";
    case kChunkConstraintViolations:
      return "constraint-violations";
    // Shares the final return with values outside the enumeration.
    case kChunkUnknown:
      break;
  }
  return "unknown";
}

int vaskmereEnumerateChunkChildren(const uint8_t* data, int32_t length, ChunkChildCallback callback, void* context) {
  // A new sink for each call, so positions start at 0 for every chunk.
  ChildSink sink(callback, context);
  switch (vaskmereClassifyChunk(data, length)) {
    case kChunkCommit:
      return commitChildren(data, length, sink);
    case kChunkProllyNode:
      return nodeChildren(data, length, sink);
    case kChunkCatalog:
      return catalogChildren(data, length, sink);
    case kChunkWorkingSet:
      return workingSetChildren(data, length, sink);
    case kChunkRefs:
      return refsChildren(data, length, sink);
    case kChunkConflicts:
    case kChunkConstraintViolations:
      return SQLITE_OK;
    case kChunkUnknown:
      break;
  }
  return SQLITE_CORRUPT;
}

int vaskmereEnumerateNodeChildren(const ProllyNode& node, ChunkChildCallback callback, void* context) {
  ChildSink sink(callback, context);
  return parsedNodeChildren(node, sink);
}
