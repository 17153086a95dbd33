/*
 * Builds chunk store files for tests without a full database open. StoreOnFile opens a VFS file
 * and fills in a bare store record; appendCommit writes a batch to that file and moves the record
 * forward, so the next append continues where the last one ended. The refs model from makeRefs
 * goes into such a commit, and the hash of its serialized form becomes the root hash. In the
 * shared store record, fileEnd decides where a batch goes and the recent table which chunks are
 * left out.
 */
#include "store_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

#include "chunkstore/checkpoint/internal/checkpoint_state.h"
#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"
#include "chunkstore/refs/refs_blob.h"

namespace {

// Taken from SQLite's allocator, so the copy must be released with sqlite3_free.
char* copyString(const std::string& s) { return sqlite3_mprintf("%s", s.c_str()); }

}  // namespace

std::string hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

std::string hex(const ProllyHash& hash) { return hex(hash.bytes, kProllyHashSize); }

ProllyHash hashOf(const std::string& bytes) {
  ProllyHash hash;
  prollyHashCompute(bytes.data(), bytes.size(), &hash);
  return hash;
}

TempDir::TempDir() {
  std::random_device random;
  // Tests rewrite files thousands of times; a memory-backed folder keeps that from waiting on a disk.
  std::error_code error;
  const std::filesystem::path shm = "/dev/shm";
  const std::filesystem::path base =
      std::filesystem::is_directory(shm, error) && access(shm.c_str(), W_OK) == 0 ? shm
                                                                                 : std::filesystem::temp_directory_path();
  path_ = base / ("chunkstore-test-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

StoreOnFile::StoreOnFile(const std::string& path, sqlite3_vfs* vfs) {
  sqlite3_initialize();
  store_.vfs = vfs != nullptr ? vfs : sqlite3_vfs_find(nullptr);
  // SQLite expects a main database name to end in two zero bytes, the second closing an empty list
  // of URI parameters. A path of 5 bytes takes 7, with zeros at 5 and 6.
  store_.path = static_cast<char*>(sqlite3_malloc64(path.size() + 2));
  std::memcpy(store_.path, path.c_str(), path.size() + 1);
  store_.path[path.size() + 1] = '\0';
  store_.file = static_cast<sqlite3_file*>(sqlite3_malloc(store_.vfs->szOsFile));
  // Zeroed so that pMethods is null until xOpen sets it; releaseStore calls xClose only when it is
  // set.
  std::memset(store_.file, 0, static_cast<size_t>(store_.vfs->szOsFile));
  int outFlags = 0;
  openRc_ = store_.vfs->xOpen(store_.vfs, store_.path, store_.file,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB, &outFlags);
  if (openRc_ != SQLITE_OK) {
    sqlite3_free(store_.file);
    store_.file = nullptr;
  }
  store_.logStart = kMinimumLogStart;
  int64_t size = 0;
  // An empty file gives 0, which appendCommit takes as the sign that the header is still to be
  // written.
  if (store_.file != nullptr && chunkStoreFileSize(&store_, &size) == SQLITE_OK) store_.fileEnd = size;
}

StoreOnFile::~StoreOnFile() { releaseStore(&store_); }

// The file is closed before the store's memory goes, because a VFS may use the path it was given
// until xClose. The reset at the end leaves no file pointer, so a second call closes nothing.
void releaseStore(ChunkStore* store) {
  if (store->file != nullptr) {
    if (store->file->pMethods != nullptr) store->file->pMethods->xClose(store->file);
    sqlite3_free(store->file);
  }
  chunkStoreFreeStoreMemory(store);
  *store = ChunkStore{};
}

// The result owns memory from SQLite's allocator; appendCommit only reads it. With no branches it
// stays all zero, without a default branch.
RefsState makeRefs(const std::vector<BranchSpec>& branches) {
  RefsState refs{};
  if (branches.empty()) return refs;
  refs.defaultBranch = copyString(branches.front().name);
  refs.branches = static_cast<ChunkStoreBranch*>(sqlite3_malloc64(sizeof(ChunkStoreBranch) * branches.size()));
  refs.branchCount = static_cast<int32_t>(branches.size());
  for (size_t i = 0; i < branches.size(); ++i) {
    refs.branches[i] = ChunkStoreBranch{copyString(branches[i].name), branches[i].commit, ProllyHash{}};
  }
  return refs;
}

ProllyHash branchHead(const ChunkStore* store, const std::string& name) {
  for (int32_t i = 0; i < store->refs.branchCount; ++i) {
    if (name == store->refs.branches[i].name) return store->refs.branches[i].commitHash;
  }
  return ProllyHash{};
}

int appendCommit(ChunkStore* writer, const std::vector<std::string>& chunks, const RefsState& refs,
                 AppendedCommit* out) {
  uint8_t* blob = nullptr;
  int32_t blobLength = 0;
  // Serialized before any write, so a failure here leaves the file as it was.
  int rc = chunkStoreSerializeRefsBlob(&refs, &blob, &blobLength);
  if (rc != SQLITE_OK) return rc;
  std::vector<std::string> all = chunks;
  // Must stay last in the list, as all.back() gives the root hash below.
  all.emplace_back(reinterpret_cast<const char*>(blob), static_cast<size_t>(blobLength));
  sqlite3_free(blob);

  if (writer->fileEnd == 0) {
    uint8_t header[kManifestSize];
    chunkStoreSerializeManifest(writer, header);
    chunkStoreManifestSeal(header, 0);
    rc = chunkStoreWriteAt(writer, header, kManifestSize, 0);
    if (rc != SQLITE_OK) return rc;
  }
  const int64_t unit = chunkStoreAlignmentUnit(writer);
  const int64_t previousEnd = writer->fileEnd < 1 ? kMinimumLogStart : writer->fileEnd;
  // With a unit of 4096 and a previous end of 5000, the batch starts at 8192.
  const int64_t batchStart = alignUp(previousEnd, unit);
  int64_t position = batchStart;
  for (const std::string& chunk : all) {
    const ProllyHash hash = hashOf(chunk);
    // A chunk in the recent table is not written again, nor is a second copy within this batch,
    // since entries join the table as the loop goes. A skipped refs blob still gives the root
    // hash.
    if (chunkStoreSearchRecent(writer, &hash) >= 0) continue;
    uint8_t header[kChunkRecordHeaderSize];
    encodeChunkRecordHeader(header, hash, static_cast<uint32_t>(chunk.size()));
    rc = chunkStoreWriteAt(writer, header, kChunkRecordHeaderSize, position);
    if (rc == SQLITE_OK)
      rc = chunkStoreWriteAt(writer, chunk.data(), static_cast<int64_t>(chunk.size()),
                             position + kChunkRecordHeaderSize);
    if (rc == SQLITE_OK) rc = chunkStoreGrowRecent(writer, 1);
    if (rc != SQLITE_OK) return rc;
    ChunkStagingTable& recent = writer->recent;
    recent.entries[recent.count] = ChunkIndexEntry{hash, static_cast<uint32_t>(chunk.size()), position + kChunkRecordLengthField};
    recent.zeroTails[recent.count++] = 0;
    position += kChunkRecordHeaderSize + static_cast<int64_t>(chunk.size());
  }
  writer->rootHash = hashOf(all.back());
  const int64_t next = alignUp(position + kRootRecordSize, unit);
  rc = chunkStoreWriteRootRecord(writer, position, previousEnd, batchStart, next, writer->checkpoint);
  if (rc == SQLITE_OK) rc = chunkStoreSyncFile(writer);
  if (rc != SQLITE_OK) return rc;
  // The end moves only once the sync has succeeded. fileEnd includes the padding up to the next
  // unit, while logLength stops at the end of the root record.
  writer->fileEnd = next;
  writer->logLength = position + kRootRecordSize - writer->logStart;
  writer->logTailClosed = false;
  writer->committedRootHash = writer->rootHash;
  if (out != nullptr) *out = AppendedCommit{previousEnd, batchStart, position, next, writer->rootHash};
  return SQLITE_OK;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
