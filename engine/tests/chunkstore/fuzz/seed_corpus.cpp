// Writes the seed corpora of the chunk store fuzz targets into a folder (one subfolder per target):
//   chunkstore_seed_corpus <engine/tests/chunkstore/fuzz/corpus>
// Seeds are real files and records made by the engine's own writers, so mutations start from bytes
// that pass the checks.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/refs/refs_blob.h"
#include "encoding/little_endian.h"
#include "store_fixture.h"
#include "support/memory_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

void emit(const fs::path& folder, const std::string& name, const Bytes& bytes) {
  fs::create_directories(folder);
  writeFile((folder / name).string(), bytes);
}

// The serializer hands back a block from SQLite's allocator, so the bytes are copied into a vector
// and the block is returned with sqlite3_free. The refs stay the caller's to free.
Bytes refsBlob(const RefsState& refs) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  chunkStoreSerializeRefsBlob(&refs, &blob, &length);
  Bytes bytes(blob, blob + length);
  sqlite3_free(blob);
  return bytes;
}

// A store file of three small commits, then a checkpoint and one more commit.
void storeFiles(const fs::path& out, Bytes* plain, Bytes* checkpointed) {
  // Declared before the writer, so that it outlives the store whose file lies in this folder.
  TempDir dir;
  StoreOnFile writer(dir.file("db"));
  for (int n = 1; n <= 3; ++n) {
    RefsState refs = makeRefs({{"main", hashOf("commit " + std::to_string(n))}});
    appendCommit(writer.get(), {"chunk a" + std::to_string(n), "chunk b" + std::to_string(n)}, refs);
    chunkStoreFreeRefsState(&refs);
  }
  *plain = readFile(dir.file("db"));
  bool written = false;
  chunkStoreWriteWalCheckpoint(writer.get(), 1, &written);
  // Moves main on and leaves dev at the hash main had before. manifestSeeds later takes the end of
  // this file to be the root record of this commit.
  RefsState refs = makeRefs({{"main", hashOf("commit 4")}, {"dev", hashOf("commit 3")}});
  appendCommit(writer.get(), {"chunk after checkpoint"}, refs);
  chunkStoreFreeRefsState(&refs);
  *checkpointed = readFile(dir.file("db"));
  emit(out / "replay", "three_commits", *plain);
  emit(out / "replay", "checkpoint_then_commit", *checkpointed);
}

void manifestSeeds(const fs::path& out, const Bytes& file) {
  // The header at offset 0 and the last root record at its offset.
  Bytes header(file.begin(), file.begin() + kManifestSize);
  // The target reads an offset from the eight bytes after the manifest and returns early on
  // shorter input; zeros there mean offset 0.
  header.resize(kManifestSize + 8, 0);
  emit(out / "manifest", "header", header);
  const int64_t rootAt = static_cast<int64_t>(file.size()) - kRootRecordSize;
  // Skips the record's first byte, so that the manifest starts at byte 0 of the seed, where the
  // target reads it. The offset stored behind it is still that of the whole record, skipped byte
  // included.
  Bytes root(file.begin() + rootAt + 1, file.end());
  root.resize(kManifestSize + 8);
  encodeFixed64(root.data() + kManifestSize, static_cast<uint64_t>(rootAt));
  emit(out / "manifest", "stamped_root", root);
}

// The pages of a 200-entry checkpoint in the index-pages target's input form.
void pageSeeds(const fs::path& out) {
  MemoryFile file(nullptr, 0);
  ChunkStore store{};
  store.file = file.file();
  store.logStart = kMinimumLogStart;
  // The first page is written at 4096, where the target also starts its pages, and the target puts
  // a record header before each page again. Pages therefore land at the offsets they had here, and
  // offsets held inside them keep their meaning.
  store.fileEnd = 4096;
  store.rootHash = hashOf("root");
  chunkStoreGrowRecent(&store, 200);
  for (int i = 0; i < 200; ++i) {
    // Only index entries are made, with no chunk data behind them. Lengths cycle from 0 to 6, so
    // empty chunks occur too: entry 10 has length 3 and offset kMinimumLogStart + 80.
    store.recent.entries[i] = ChunkIndexEntry{hashOf("entry " + std::to_string(i)), static_cast<uint32_t>(i % 7),
                                              kMinimumLogStart + 8 * i};
    store.recent.zeroTails[i] = 0;
  }
  store.recent.count = 200;
  bool written = false;
  chunkStoreWriteWalCheckpoint(&store, 1, &written);
  Bytes input;
  // The records lie back to back, so the length in each header leads to the next one. The bound
  // still lets the record at recordOffset through, and the loop ends after it.
  for (int64_t at = 4096; at < store.checkpoint.recordOffset + 1;) {
    uint8_t header[kChunkRecordHeaderSize];
    chunkStoreReadAt(&store, header, kChunkRecordHeaderSize, at);
    const uint32_t length = decodeChunkRecordHeader(header).length;
    Bytes page(length);
    chunkStoreReadAt(&store, page.data(), length, at + kChunkRecordHeaderSize);
    uint8_t prefix[2];
    // Two bytes hold the length, so a page must stay below 65536 bytes.
    encodeFixed16(prefix, static_cast<uint16_t>(length));
    input.insert(input.end(), prefix, prefix + 2);
    input.insert(input.end(), page.begin(), page.end());
    at += kChunkRecordHeaderSize + length;
  }
  uint8_t count[4];
  encodeFixed32(count, 200);
  input.insert(input.end(), count, count + 4);
  emit(out / "index_pages", "two_leaves_and_root", input);
  store.file = nullptr;
  chunkStoreFreeStoreMemory(&store);
}

void refsSeeds(const fs::path& out) {
  // Owns no memory, so unlike the two states below it is not freed.
  RefsState empty{};
  emit(out / "refs_blob", "empty", refsBlob(empty));
  RefsState single = makeRefs({{"main", hashOf("head")}});
  emit(out / "refs_blob", "single_branch", refsBlob(single));
  chunkStoreFreeRefsState(&single);
  RefsState full = makeRefs({{"main", hashOf("head")}, {"dev", hashOf("dev head")}});
  full.tagCount = 1;
  // The arrays and strings come from SQLite's allocator, and full owns them until
  // chunkStoreFreeRefsState.
  full.tags = static_cast<ChunkStoreTag*>(sqlite3_malloc(sizeof(ChunkStoreTag)));
  full.tags[0] = ChunkStoreTag{sqlite3_mprintf("v1"), hashOf("head"), sqlite3_mprintf("Ada"),
                               sqlite3_mprintf("ada@example.test"), 1700000000, sqlite3_mprintf("release")};
  full.remoteCount = 1;
  full.remotes = static_cast<ChunkStoreRemote*>(sqlite3_malloc(sizeof(ChunkStoreRemote)));
  full.remotes[0] = ChunkStoreRemote{sqlite3_mprintf("origin"), sqlite3_mprintf("https://example.test/db")};
  full.trackingCount = 1;
  full.tracking = static_cast<ChunkStoreTracking*>(sqlite3_malloc(sizeof(ChunkStoreTracking)));
  full.tracking[0] = ChunkStoreTracking{sqlite3_mprintf("origin"), sqlite3_mprintf("main"), hashOf("head")};
  full.sequenceCount = 1;
  full.sequences = static_cast<ChunkStoreSequence*>(sqlite3_malloc(sizeof(ChunkStoreSequence)));
  full.sequences[0] = ChunkStoreSequence{sqlite3_mprintf("notes"), 42};
  emit(out / "refs_blob", "every_kind", refsBlob(full));
  chunkStoreFreeRefsState(&full);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  Bytes plain, checkpointed;
  storeFiles(out, &plain, &checkpointed);
  // Needs storeFiles to have run first, since both manifest seeds are cut from the checkpointed
  // file.
  manifestSeeds(out, checkpointed);
  pageSeeds(out);
  refsSeeds(out);
  return 0;
}
