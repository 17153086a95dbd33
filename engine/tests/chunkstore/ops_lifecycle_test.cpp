// A new store's whole life through the public operations: puts, a sparse put, a branch, the first
// commit's exact bytes, the clean-close marker, reopening; and the operations' error cases.
#include <gtest/gtest.h>

#include <string>

#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"
#include "chunkstore/refs/refs_blob.h"
#include "encoding/little_endian.h"
#include "ops_fixture.h"
#include "support/fault_vfs.h"

namespace {

using Bytes = std::vector<uint8_t>;

class OpsLifecycle : public ::testing::Test {
 protected:
  // Declared before path_, whose initializer calls dir_.file: members are initialized in the order
  // of their declaration.
  TempDir dir_;
  std::string path_ = dir_.file("lib.db");
};

// Appends the record of one chunk as the log holds it.
void appendChunkRecord(Bytes* out, const std::string& body) {
  // The header is built from the whole body's hash and size, apart from the store's own write
  // path, so the comparison with the file checks both what the store wrote and where.
  uint8_t header[kChunkRecordHeaderSize];
  encodeChunkRecordHeader(header, hashOf(body), static_cast<uint32_t>(body.size()));
  out->insert(out->end(), header, header + kChunkRecordHeaderSize);
  out->insert(out->end(), body.begin(), body.end());
}

// Serializes the same model that setBranches puts, so the hash of the result is the root hash that
// a commit of these branches has to record.
std::string refsBlobOf(const std::vector<BranchSpec>& branches) {
  RefsState refs = makeRefs(branches);
  uint8_t* blob = nullptr;
  int32_t length = 0;
  EXPECT_EQ(chunkStoreSerializeRefsBlob(&refs, &blob, &length), SQLITE_OK);
  std::string text(reinterpret_cast<const char*>(blob), static_cast<size_t>(length));
  sqlite3_free(blob);
  chunkStoreFreeRefsState(&refs);
  return text;
}

TEST_F(OpsLifecycle, NewStoreCommitsExactBytesClosesWithMarkerAndReopens) {
  const std::string alpha = "alpha";
  const std::string gammaStored = "gamma";
  const std::string gammaFull = gammaStored + std::string(1000, '\0');
  ProllyHash alphaHash, gammaHash;
  {
    // The scope matters: the destructor closes the store, and that close appends the marker
    // checked further down.
    OpenStore store;
    ASSERT_EQ(store.open(path_), SQLITE_OK);
    EXPECT_EQ(fileSize(path_), -1) << "no file before the first commit";
    ASSERT_EQ(putText(store.get(), alpha, &alphaHash), SQLITE_OK);
    // Only 5 bytes are passed in, with a tail of 1000 zeros. The chunk's hash covers all 1005
    // bytes, so it equals the hash of the same content put whole.
    ASSERT_EQ(chunkStorePutSparse(store.get(), reinterpret_cast<const uint8_t*>(gammaStored.data()), 5, 1000, &gammaHash),
              SQLITE_OK);
    EXPECT_EQ(gammaHash, hashOf(gammaFull));
    ASSERT_EQ(setBranches(store.get(), {{"main", alphaHash}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    EXPECT_EQ(store->committedRootHash, store->rootHash);
  }

  // Header, the three chunk records from 168, the root record, then the clean-close marker.
  const std::string refs = refsBlobOf({{"main", alphaHash}});
  // The zeros only hold the header's place. The byte comparison skips the first kManifestSize
  // bytes, and the header is checked field by field instead.
  Bytes expected(kManifestSize, 0);
  appendChunkRecord(&expected, alpha);
  // The log holds the sparse chunk in full, zero tail included, under a header that gives its
  // length as 1005.
  appendChunkRecord(&expected, gammaFull);
  appendChunkRecord(&expected, refs);
  const int64_t root = static_cast<int64_t>(expected.size());
  const Bytes file = readFile(path_);
  // Two root records follow the chunks: the one from the commit and the one from the close.
  ASSERT_EQ(static_cast<int64_t>(file.size()), root + 2 * kRootRecordSize);
  EXPECT_TRUE(std::equal(expected.begin() + kManifestSize, expected.end(), file.begin() + kManifestSize));

  const ManifestFields header = manifestDecode(file.data());
  EXPECT_EQ(header.magic, kManifestMagic);
  EXPECT_EQ(header.version, kManifestVersion);
  EXPECT_EQ(header.logStart, kMinimumLogStart);
  EXPECT_EQ(chunkStoreManifestHashStateImpl(file.data(), 0, true), kManifestSealValid);

  EXPECT_EQ(file[root], kRecordTagRoot);
  // A root record is one tag byte and then a manifest, hence the + 1 here and for the marker.
  const ManifestFields commit = manifestDecode(file.data() + root + 1);
  EXPECT_EQ(commit.rootHash, hashOf(refs));
  // The first commit has no batch before it, so the previous end and its own start are both the
  // start of the log. Its next append position is the byte after its root record, where the marker
  // then goes.
  EXPECT_EQ(commit.batchPreviousEnd, kMinimumLogStart);
  EXPECT_EQ(commit.batchStart, kMinimumLogStart);
  EXPECT_EQ(commit.nextAppendPosition, root + kRootRecordSize);
  // The seal is checked against the record's own offset in the file: 0 for the header above, root
  // here.
  EXPECT_EQ(chunkStoreManifestHashStateImpl(file.data() + root + 1, static_cast<uint64_t>(root), true),
            kManifestSealValid);

  const int64_t marker = root + kRootRecordSize;
  EXPECT_EQ(file[marker], kRecordTagRoot);
  const ManifestFields closing = manifestDecode(file.data() + marker + 1);
  EXPECT_EQ(closing.rootHash, hashOf(refs));
  // The marker is a root record with an empty batch: it repeats the commit's root hash, and its
  // previous end and start are both its own position.
  EXPECT_EQ(closing.batchPreviousEnd, marker);
  EXPECT_EQ(closing.batchStart, marker);
  EXPECT_EQ(closing.nextAppendPosition, marker + kRootRecordSize);

  OpenStore reopened;
  ASSERT_EQ(reopened.open(path_), SQLITE_OK);
  EXPECT_FALSE(reopened->notAStore);
  EXPECT_EQ(getText(reopened.get(), alphaHash), alpha);
  EXPECT_EQ(getText(reopened.get(), gammaHash), gammaFull) << "the sparse chunk comes back whole";
  EXPECT_EQ(branchHead(reopened.get(), "main"), alphaHash);
  ASSERT_NE(reopened->refs.defaultBranch, nullptr);
  EXPECT_STREQ(reopened->refs.defaultBranch, "main");
  reopened.close();
  EXPECT_EQ(readFile(path_), file) << "an open and close without changes appends nothing";
}

// With 4096-byte sectors a commit leaves the file ending short of the aligned append position; close
// still marks the log there, unless another writer appended after this store's last record.
TEST_F(OpsLifecycle, CloseMarksASectorAlignedLogUnlessAnotherWriterAppended) {
  struct Case {
    const char* file;
    bool otherWriterCommits;
  };
  // In the second case another store commits to the same file while this one is still open, so
  // this store's fileEnd is out of date when it closes.
  for (const Case& c : {Case{"own.db", false}, Case{"shared.db", true}}) {
    fault_vfs::reset();
    const std::string path = dir_.file(c.file);
    OpenStore store;
    ASSERT_EQ(store.open(path, kOpenCreate, fault_vfs::get()), SQLITE_OK);
    ProllyHash head;
    ASSERT_EQ(putText(store.get(), "sector data", &head), SQLITE_OK);
    ASSERT_EQ(setBranches(store.get(), {{"main", head}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    // fileEnd is the next append position, rounded up to a sector, and not the size of the file,
    // which is smaller here.
    const int64_t aligned = store->fileEnd;
    ASSERT_EQ(aligned % 4096, 0) << c.file;
    ASSERT_LT(fileSize(path), aligned) << c.file << ": the gap before the append position is not written";
    if (c.otherWriterCommits) {
      // The other store is closed at the end of this block, so whatever its close appends is
      // already in the bytes read as before.
      OpenStore other;
      ASSERT_EQ(other.open(path, kOpenCreate, fault_vfs::get()), SQLITE_OK);
      ASSERT_EQ(putText(other.get(), "the other writer's data"), SQLITE_OK);
      ASSERT_EQ(chunkStoreCommit(other.get()), SQLITE_OK);
    }
    const Bytes before = readFile(path);
    store.close();
    const Bytes after = readFile(path);
    if (c.otherWriterCommits) {
      EXPECT_EQ(after, before) << c.file << ": a store that missed a commit writes nothing";
      continue;
    }
    // The marker goes at the aligned position and the gap before it becomes part of the file. With
    // aligned at 8192, the marker starts at byte 8192 and the next append position is 12288, one
    // sector on.
    ASSERT_EQ(static_cast<int64_t>(after.size()), aligned + kRootRecordSize) << c.file;
    EXPECT_EQ(after[static_cast<size_t>(aligned)], kRecordTagRoot);
    const ManifestFields marker = manifestDecode(after.data() + aligned + 1);
    EXPECT_EQ(marker.batchPreviousEnd, aligned);
    EXPECT_EQ(marker.batchStart, aligned);
    EXPECT_EQ(marker.nextAppendPosition, aligned + 4096);

    OpenStore reopened;
    ASSERT_EQ(reopened.open(path, kOpenCreate, fault_vfs::get()), SQLITE_OK);
    // The open found the marker at the end of the log. This flag is what keeps the close below
    // from adding another.
    EXPECT_TRUE(reopened->logTailClosed);
    EXPECT_EQ(branchHead(reopened.get(), "main"), head);
    reopened.close();
    EXPECT_EQ(readFile(path), after) << "a closed log gets no second marker";
  }
  // The fault VFS is shared by the tests in this program, so its state is put back before the next
  // one runs.
  fault_vfs::reset();
}

TEST_F(OpsLifecycle, SparseChunkReadsWholeOrStoredWhilePendingAndAfterCommit) {
  OpenStore store;
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  const std::string stored = "node";
  ProllyHash hash;
  ASSERT_EQ(chunkStorePutSparse(store.get(), reinterpret_cast<const uint8_t*>(stored.data()), 4, 1000, &hash), SQLITE_OK);
  const std::string full = stored + std::string(1000, '\0');
  // The commit at the end of the first pass moves the chunk out of the pending buffer, so the
  // second pass makes the same reads of a committed chunk. The second commit has no chunks.
  for (const char* phase : {"pending", "recent"}) {
    SCOPED_TRACE(phase);
    EXPECT_EQ(getText(store.get(), hash), full);
    uint8_t* data = nullptr;
    int32_t declared = 0, storedLength = 0;
    ASSERT_EQ(chunkStoreGetSparse(store.get(), &hash, &data, &declared, &storedLength), SQLITE_OK);
    // The declared length is the 4 stored bytes plus the tail of 1000; the buffer is only read up
    // to the stored length.
    EXPECT_EQ(declared, 1004);
    EXPECT_EQ(storedLength, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 4), stored);
    sqlite3_free(data);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  }
}

TEST_F(OpsLifecycle, PutStoresOnceAndGetReadsPendingWithoutAFile) {
  OpenStore store;
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  ProllyHash first, second;
  ASSERT_EQ(putText(store.get(), "same", &first), SQLITE_OK);
  ASSERT_EQ(putText(store.get(), "same", &second), SQLITE_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, hashOf("same"));
  // Chunks are keyed by their hash, so the second put of the same bytes finds the first and adds
  // nothing.
  EXPECT_EQ(store->pending.count, 1);
  EXPECT_EQ(getText(store.get(), first), "same");
  EXPECT_EQ(store->file, nullptr);
  // 12 is SQLITE_NOTFOUND. An empty chunk, put next, is a real chunk and reads back without an
  // error.
  EXPECT_EQ(getText(store.get(), hashOf("absent")), "<error 12>");
  ASSERT_EQ(putText(store.get(), "", &first), SQLITE_OK);
  EXPECT_EQ(getText(store.get(), first), "");
}

TEST_F(OpsLifecycle, RefusedSparsePuts) {
  OpenStore store;
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  const uint8_t data[1] = {1};
  struct Case {
    int32_t stored;
    int64_t tail;
  };
  // A negative part is refused, and so is a total above the int32_t maximum of 2147483647. In the
  // last case each part fits, but 0x40000000 + 0x40000000 is 2147483648, one too many. The data
  // array has a single byte, so the sizes must be checked before the data is read.
  for (const Case& c : {Case{-1, 5}, Case{1, -1}, Case{1, int64_t{1} << 31}, Case{0x40000000, 0x40000000}}) {
    EXPECT_EQ(chunkStorePutSparse(store.get(), data, c.stored, c.tail, nullptr), SQLITE_TOOBIG) << c.stored << " " << c.tail;
  }
  EXPECT_EQ(store->pending.count, 0);
}

TEST_F(OpsLifecycle, NotAStoreAndDamagedLogRefuseReads) {
  writeFile(path_, Bytes(300, 'x'));
  OpenStore store;
  ASSERT_EQ(store.open(path_, kOpenReadWrite), SQLITE_OK);
  EXPECT_TRUE(store->notAStore);
  uint8_t* data = nullptr;
  int32_t length = 0, stored = 0;
  const ProllyHash hash = hashOf("x");
  EXPECT_EQ(chunkStoreGet(store.get(), &hash, &data, &length), SQLITE_NOTADB);
  EXPECT_EQ(chunkStoreGetSparse(store.get(), &hash, &data, &length, &stored), SQLITE_NOTADB);
  EXPECT_EQ(putText(store.get(), "x"), SQLITE_NOTADB);
  EXPECT_EQ(chunkStorePutSparse(store.get(), nullptr, 0, 4, nullptr), SQLITE_NOTADB);
  EXPECT_EQ(chunkStoreCommit(store.get()), SQLITE_NOTADB);

  // The flags are set by hand to reach the damaged state without a damaged file. Reads and commits
  // then fail with SQLITE_CORRUPT, while a put only fills the pending buffer.
  store->notAStore = false;
  store->logDamaged = true;
  EXPECT_EQ(chunkStoreGet(store.get(), &hash, &data, &length), SQLITE_CORRUPT);
  EXPECT_EQ(putText(store.get(), "x"), SQLITE_OK) << "a damaged store still accepts chunks";
  EXPECT_EQ(chunkStoreCommit(store.get()), SQLITE_CORRUPT);
}

TEST_F(OpsLifecycle, OpenRules) {
  OpenStore store;
  EXPECT_EQ(store.open(path_, kOpenReadWrite), SQLITE_CANTOPEN) << "missing file without create";
  EXPECT_EQ(store->path, nullptr) << "a failed open leaves the record zeroed";
  // The create flag makes the file but not the folder it belongs in.
  EXPECT_EQ(store.open(dir_.file("missing-dir/lib.db")), SQLITE_CANTOPEN);
  for (const char* name : {":memory:", ""}) {
    ASSERT_EQ(store.open(name), SQLITE_OK);
    EXPECT_TRUE(store->inMemory);
    EXPECT_STREQ(store->path, ":memory:");
  }
  // The memory flag wins over a real path. Each open closes the store first, so one OpenStore
  // serves all the cases.
  ASSERT_EQ(store.open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY), SQLITE_OK);
  EXPECT_TRUE(store->inMemory);
}

TEST_F(OpsLifecycle, ReadOnlyStoreReadsButRefusesCommits) {
  {
    OpenStore writer;
    ASSERT_EQ(writer.open(path_), SQLITE_OK);
    ASSERT_EQ(putText(writer.get(), "kept"), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(writer.get()), SQLITE_OK);
  }
  const Bytes before = readFile(path_);
  OpenStore reader;
  ASSERT_EQ(reader.open(path_, SQLITE_OPEN_READONLY), SQLITE_OK);
  EXPECT_TRUE(reader->readOnly);
  EXPECT_EQ(getText(reader.get(), hashOf("kept")), "kept");
  // The put succeeds because it stays in memory; only the commit would write. The close then drops
  // the chunk and adds no marker.
  ASSERT_EQ(putText(reader.get(), "more"), SQLITE_OK);
  EXPECT_EQ(chunkStoreCommit(reader.get()), SQLITE_READONLY);
  reader.close();
  EXPECT_EQ(readFile(path_), before);
}

TEST_F(OpsLifecycle, CommitWithoutChunksAppendsARootRecord) {
  OpenStore store;
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  ASSERT_EQ(putText(store.get(), "one"), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  // Taken while the store is open, so the file ends at the first commit's root record and holds no
  // marker yet.
  const int64_t before = fileSize(path_);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  const Bytes file = readFile(path_);
  ASSERT_EQ(static_cast<int64_t>(file.size()), before + kRootRecordSize);
  const ManifestFields empty = manifestDecode(file.data() + before + 1);
  // With no chunks the batch is empty, so its start equals the end of the previous one.
  EXPECT_EQ(empty.batchPreviousEnd, before);
  EXPECT_EQ(empty.batchStart, before);
}

}  // namespace
