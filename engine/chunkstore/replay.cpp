/*
 * Rebuilds a store's view of its chunks and refs by reading its log from a given position. A
 * LogWalk goes record by record: chunk records are hashed and collected in the pending table, and
 * a valid root record commits what was collected before it and moves the boundary. A damaged
 * record stops the walk unless it turns out to be padding. csReplayWalFrom then drops the chunks
 * behind the last boundary, publishes the rest to the recent table or a merged index, and loads
 * the refs last. State is saved before the walk and restored when a step fails.
 */
#include "chunkstore/replay.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "blake3.h"
#include "chunkstore/checkpoint_state.h"
#include "chunkstore/chunk_file_io.h"
#include "chunkstore/chunk_index.h"
#include "chunkstore/chunk_staging.h"
#include "chunkstore/index_pages.h"
#include "chunkstore/log_records.h"
#include "chunkstore/manifest.h"
#include "chunkstore/store_load.h"

namespace {

constexpr int64_t kZeroRunPiece = 4096;
// A run of zeros this long ends the log even if bytes follow: nothing writes such a gap.
constexpr int64_t kMaxZeroRunChecked = 64 * 1024 * 1024;

// What replay changes, kept so that a failed replay leaves the store as it was.
struct ReplaySavedState {
  // A shallow copy: entries still points to the array the store uses, so comparing the two
  // pointers later tells whether a merge has installed a new one.
  ChunkIndex index;
  ProllyHash rootHash;
  uint32_t indexedChunkCount;
  int64_t fileEnd;
  int64_t logLength;
  bool logTailClosed;
  CheckpointState checkpoint;
  RefsState refs;
  int32_t pendingCount;
  int32_t recentCount;
};

ReplaySavedState saveReplayState(ChunkStore* store) {
  ReplaySavedState saved{store->index, store->rootHash, store->indexedChunkCount, store->fileEnd,
                         store->logLength, store->logTailClosed, store->checkpoint, store->refs,
                         store->pending.count, store->recent.count};
  // The old refs model now belongs to saved alone, so loading new refs or freeing them after a
  // failure cannot touch it.
  store->refs = RefsState{};
  return saved;
}

void restoreReplayState(ChunkStore* store, ReplaySavedState& saved) {
  // The pointers differ only after publishReplayedChunks installed a merged array, which is
  // dropped here; an equal pointer is the saved index itself and must survive.
  if (store->index.entries != saved.index.entries) sqlite3_free(store->index.entries);
  store->index = saved.index;
  store->rootHash = saved.rootHash;
  store->indexedChunkCount = saved.indexedChunkCount;
  store->fileEnd = saved.fileEnd;
  store->logLength = saved.logLength;
  store->logTailClosed = saved.logTailClosed;
  store->checkpoint = saved.checkpoint;
  csFreeRefsState(&store->refs);
  store->refs = saved.refs;
  store->pending.count = saved.pendingCount;
  // The lookup chains may still link replayed entries beyond the restored count, so they are
  // cleared.
  csPendHTClear(store);
  if (store->recent.count != saved.recentCount) {
    store->recent.count = saved.recentCount;
    csRecentHTClear(store);
  }
}

// Frees what a successful replay replaced: the old index array and the old refs model.
void csReleaseReplayState(ChunkStore* store, ReplaySavedState& saved) {
  if (saved.index.entries != store->index.entries) sqlite3_free(saved.index.entries);
  csFreeRefsState(&saved.refs);
}

// An index whose pages are read on demand can have a count of 0 in memory, so its lazy entries are
// looked at too.
bool indexIsEmpty(const ChunkStore* store) {
  return store->index.count == 0 && !(store->index.lazy.on && store->index.lazy.entryCount > 0);
}

int64_t indexEntryCount(const ChunkStore* store) {
  return int64_t{store->index.count} + (store->index.lazy.on ? store->index.lazy.entryCount : 0);
}

// One walk over the log, relative positions p from the log start.
class LogWalk {
 public:
  // pendingAtBoundary_ starts at the count found here, so a walk without a commit gives up the
  // chunks it added and keeps the earlier ones.
  LogWalk(ChunkStore* store, int64_t logLength, int64_t skipStart, int64_t skipEnd, bool incremental)
      : store_(store), logStart_(store->logStart), length_(logLength), skipStart_(skipStart), skipEnd_(skipEnd),
        incremental_(incremental), pendingAtBoundary_(store->pending.count) {}

  int run(int64_t from);

  int64_t lastBoundary() const { return boundary_; }
  int commitsSeen() const { return commits_; }
  bool damageSeen() const { return damageSeen_; }
  bool midLogDamage() const { return midLogDamage_; }
  int32_t pendingAtBoundary() const { return pendingAtBoundary_; }

 private:
  enum Step { kNext, kEndOfLog, kDamage };

  int readTag(int64_t p, uint8_t* header, int64_t* read);
  int paddingRun(int64_t p, Step* step, int64_t* next);
  int chunkRecord(int64_t p, const uint8_t* header, int64_t* next, Step* step);
  int rootRecord(int64_t p, int64_t* next, Step* step);
  int noteChunk(const ProllyHash& hash, int64_t p, uint32_t length);
  int hashBody(int64_t offset, uint32_t length, ProllyHash* hash);
  int64_t absolute(int64_t p) const { return logStart_ + p; }

  ChunkStore* store_;
  const int64_t logStart_;
  const int64_t length_;
  const int64_t skipStart_;
  const int64_t skipEnd_;
  const bool incremental_;
  int64_t boundary_ = 0;
  int commits_ = 0;
  int32_t pendingAtBoundary_;
  bool damageSeen_ = false;
  bool midLogDamage_ = false;
  uint8_t tagOfDamage_ = 0;
  std::unique_ptr<uint8_t, decltype(&sqlite3_free)> piece_{nullptr, sqlite3_free};  // body reads
};

int LogWalk::run(int64_t from) {
  boundary_ = from;
  int64_t p = from;
  while (p < length_) {
    // The skipped range is in file offsets, p is relative. With logStart 100 and a range from 300
    // to 500, p = 250 is offset 350, and the walk goes on at p = 400.
    if (skipEnd_ > 0 && absolute(p) >= skipStart_ && absolute(p) < skipEnd_) {
      p = skipEnd_ - logStart_;
      continue;
    }
    uint8_t header[kChunkRecordHeaderSize];
    int64_t headerLength = 0;
    int rc = readTag(p, header, &headerLength);
    if (rc != SQLITE_OK) return rc;
    Step step = kNext;
    int64_t next = p;
    tagOfDamage_ = header[0];
    switch (header[0]) {
      case kRecordTagPadding:
        rc = paddingRun(p, &step, &next);
        break;
      case kRecordTagChunk:
        rc = chunkRecord(p, header, &next, &step);
        break;
      case kRecordTagRoot:
        rc = rootRecord(p, &next, &step);
        break;
      default:
        sqlite3_log(SQLITE_WARNING,
                    "vaskmere: unrecognized WAL record tag 0x%02x at offset %lld; stopping replay at last "
                    "commit boundary",
                    header[0], static_cast<long long>(absolute(p)));
        step = kDamage;
        break;
    }
    if (rc != SQLITE_OK) return rc;
    if (step == kEndOfLog) return SQLITE_OK;
    if (step == kNext) {
      p = next;
      continue;
    }
    WalDamageKind kind;
    int64_t resume = 0;
    // What a bad record means depends on the bytes after it. Only a gap of padding lets the walk
    // go on, at resume; other damage ends it without an error, and the caller falls back to the
    // last boundary.
    rc = csWalResolveDamage(store_, p, length_, &kind, &resume);
    if (rc != SQLITE_OK) return rc;
    damageSeen_ = true;
    if (kind == kWalDamagePadding) {
      p = resume;
      continue;
    }
    midLogDamage_ = kind == kWalDamageMidLog;
    // Garbage where the log's very first record belongs, with nothing valid after it, is no torn tail.
    if (p == 0 && kind == kWalDamageTail && tagOfDamage_ > kRecordTagRoot) return SQLITE_CORRUPT;
    return SQLITE_OK;
  }
  return SQLITE_OK;
}

// Reads a whole chunk header where one fits, otherwise the tag byte alone, so that a short tail is
// not read past its end. The record handlers check the remaining length before they use more than
// the tag.
int LogWalk::readTag(int64_t p, uint8_t* header, int64_t* read) {
  *read = length_ - p > kChunkRecordHeaderSize - 1 ? kChunkRecordHeaderSize : 1;
  return csReadAt(store_, header, *read, absolute(p));
}

// Decides what a zero tag byte means by scanning the run it starts. Zeros up to the end of the
// log, or up to the cap, end the walk without counting as damage; a nonzero byte before that is
// accepted only where a later batch starts.
int LogWalk::paddingRun(int64_t p, Step* step, int64_t* next) {
  const int64_t checked = std::min(length_ - p, kMaxZeroRunChecked);
  uint8_t piece[kZeroRunPiece];
  for (int64_t done = 0; done < checked; done += kZeroRunPiece) {
    const int64_t n = std::min(kZeroRunPiece, checked - done);
    const int64_t nonzero = csReadAt(store_, piece, n, absolute(p + done)) == SQLITE_OK
                                ? std::find_if(piece, piece + n, [](uint8_t b) { return b != 0; }) - piece
                                : 0;
    if (nonzero == n) continue;
    // Zeros that end exactly where a later batch starts are the unwritten alignment gap before it.
    WalDamageKind kind;
    int64_t resume = 0;
    const int rc = csWalResolveDamage(store_, p, length_, &kind, &resume);
    if (rc != SQLITE_OK) return rc;
    // With p = 1000, done = 4096 and nonzero = 24 the first nonzero byte is at 5120, so only
    // resume = 5120 passes as padding; any other answer is reported as damage.
    if (kind == kWalDamagePadding && resume == p + done + nonzero) {
      *next = resume;
      return SQLITE_OK;
    }
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: unrecognized WAL record tag 0x%02x at offset %lld; stopping replay at last commit "
                "boundary",
                0, static_cast<long long>(absolute(p)));
    *step = kDamage;
    return SQLITE_OK;
  }
  *step = kEndOfLog;
  return SQLITE_OK;
}

int LogWalk::hashBody(int64_t offset, uint32_t length, ProllyHash* hash) {
  if (!piece_) {
    piece_.reset(static_cast<uint8_t*>(sqlite3_malloc64(kMaxIoPiece)));
    if (!piece_) return SQLITE_NOMEM;
  }
  uint8_t* piece = piece_.get();
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // A body may be larger than the buffer, so it is hashed piece by piece; a zero length reads
  // nothing and yields the hash of empty input.
  for (int64_t done = 0; done < length;) {
    const int64_t n = std::min<int64_t>(kMaxIoPiece, length - done);
    const int rc = csReadAt(store_, piece, n, offset + done);
    if (rc != SQLITE_OK) return rc;
    blake3_hasher_update(&hasher, piece, static_cast<size_t>(n));
    done += n;
  }
  blake3_hasher_finalize(&hasher, hash->bytes, kProllyHashSize);
  return SQLITE_OK;
}

int LogWalk::chunkRecord(int64_t p, const uint8_t* bytes, int64_t* next, Step* step) {
  const long long at = absolute(p);
  if (length_ - p <= kChunkRecordHeaderSize - 1) {
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: WAL chunk header truncated at offset %lld; stopping replay at last commit boundary", at);
    *step = kDamage;
    return SQLITE_OK;
  }
  const ChunkRecordHeader header = decodeChunkRecordHeader(bytes);
  // The declared length is checked before the body is read, and the sum is taken in 64 bits so
  // that a huge value cannot wrap. A body ending exactly at length_ is accepted.
  if (header.length > kMaxChunkRecordBody || p + kChunkRecordHeaderSize + int64_t{header.length} > length_) {
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: WAL chunk body truncated at offset %lld (declared len=%u); stopping replay at last "
                "commit boundary",
                at, header.length);
    *step = kDamage;
    return SQLITE_OK;
  }
  ProllyHash actual;
  int rc = hashBody(absolute(p) + kChunkRecordHeaderSize, header.length, &actual);
  if (rc != SQLITE_OK) return rc;
  // The header's hash becomes the key under which the chunk is found, so a body that does not
  // match it must not reach the pending table.
  if (!(actual == header.hash)) {
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: WAL chunk body hash mismatch at offset %lld (declared len=%u); stopping replay at last "
                "commit boundary",
                at, header.length);
    *step = kDamage;
    return SQLITE_OK;
  }
  rc = noteChunk(header.hash, p, header.length);
  if (rc != SQLITE_OK) return rc;
  *next = p + kChunkRecordHeaderSize + header.length;
  return SQLITE_OK;
}

// Adds a replayed chunk to the pending table unless it is known already. A chunk may reach the log
// twice (another connection committed it while ours was pending): the index keeps one entry.
int LogWalk::noteChunk(const ProllyHash& hash, int64_t p, uint32_t length) {
  const int32_t pending = csSearchPending(store_, &hash);
  if (pending == kStagingSearchNoMem) return SQLITE_NOMEM;
  if (pending >= 0) return SQLITE_OK;
  bool known = false;
  if (incremental_) {
    // Earlier incremental replays left their chunks in the recent table, not in the index, so both
    // have to be searched.
    const int32_t recent = csSearchRecent(store_, &hash);
    if (recent == kStagingSearchNoMem) return SQLITE_NOMEM;
    known = recent >= 0 || csSearchIndex(store_->index.entries, store_->index.count, &hash) >= 0;
  } else {
    ChunkIndexEntry entry;
    const int rc = csIndexLookup(store_, &hash, &entry, &known);
    if (rc != SQLITE_OK) return rc;
  }
  if (known) return SQLITE_OK;
  const int rc = csGrowPending(store_);
  if (rc != SQLITE_OK) return rc;
  ChunkStagingTable& table = store_->pending;
  // The offset is a file position, that of the record's length field rather than of its body,
  // whereas a pending entry waiting for its commit points into the write buffer.
  table.entries[table.count] = ChunkIndexEntry{hash, length, absolute(p) + kChunkRecordLengthField};
  table.zeroTails[table.count] = 0;
  ++table.count;
  return SQLITE_OK;
}

int LogWalk::rootRecord(int64_t p, int64_t* next, Step* step) {
  const long long at = absolute(p);
  if (length_ - p < kChunkRecordHeaderSize || p + kRootRecordSize > length_) {
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: WAL root manifest truncated at offset %lld; stopping replay at last commit boundary", at);
    *step = kDamage;
    return SQLITE_OK;
  }
  uint8_t record[kRootRecordSize];
  int rc = csReadAt(store_, record, kRootRecordSize, at);
  if (rc != SQLITE_OK) return rc;
  const uint8_t* manifest = record + 1;
  ManifestSealState seal = csManifestHashStateImpl(manifest, static_cast<uint64_t>(at), true);
  if (seal == kManifestSealInvalid) seal = csManifestHashStateImpl(manifest, 0, false);
  // An all-zero seal is what a torn root record write leaves: damage, so the open falls back to the
  // previous commit instead of trusting an unchecked record.
  const ManifestFields m = manifestDecode(manifest);
  if (seal != kManifestSealValid || m.magic != kManifestMagic) {
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: damaged WAL root manifest at offset %lld; stopping replay at last commit boundary", at);
    *step = kDamage;
    return SQLITE_OK;
  }
  if (csValidateWalRootManifest(store_, manifest, at) != SQLITE_OK) {
    sqlite3_log(SQLITE_CORRUPT, "vaskmere: invalid sealed WAL root manifest at offset %lld", at);
    // This flag is not part of the saved state, so it outlives the restore, and chunkStoreCommit
    // then refuses with SQLITE_CORRUPT.
    store_->logDamaged = true;
    return SQLITE_CORRUPT;
  }
  store_->indexedChunkCount = m.indexedChunkCount;
  store_->rootHash = m.rootHash;
  *next = std::max(p + kRootRecordSize, m.nextAppendPosition - logStart_);
  store_->logTailClosed = m.batchStart == at && m.batchPreviousEnd >= at;
  // When a range is skipped, the stamps are not read and the checkpoint stays as it was before the
  // walk; otherwise the last readable stamp wins.
  if (skipEnd_ <= 0) {
    CheckpointState stamp{};
    stamp.recordOffset = logStart_;
    if (csReadCheckpointStamp(manifest, at, &stamp)) store_->checkpoint = stamp;
  }
  // Chunks added beyond this count belong to a batch whose root record has not been seen yet.
  pendingAtBoundary_ = store_->pending.count;
  ++commits_;
  // The boundary takes in the alignment gap after the record: a root ending at 900 with its next
  // append position at 1024 gives 1024, which may lie past the end of the file. The maximum keeps
  // the walk from going backwards.
  boundary_ = *next;
  return SQLITE_OK;
}

// Moves the chunks replayed up to the last boundary out of the pending table: into the recent table
// (incremental) or merged into a new eager index.
int publishReplayedChunks(ChunkStore* store, bool incremental) {
  ChunkStagingTable& pending = store->pending;
  if (incremental) {
    int rc = csGrowRecent(store, pending.count);
    if (rc != SQLITE_OK) return rc;
    ChunkStagingTable& recent = store->recent;
    std::copy(pending.entries, pending.entries + pending.count, recent.entries + recent.count);
    std::fill(recent.zeroTails + recent.count, recent.zeroTails + recent.count + pending.count, 0);
    recent.count += pending.count;
  } else if (pending.count > 0) {
    ChunkIndexEntry* merged;
    int32_t mergedCount;
    const int rc = csMergeIndex(store, &merged, &mergedCount);
    if (rc != SQLITE_OK) return rc;
    // The replaced array is still the saved one; it is freed once the replay succeeded.
    const LazyIndexView lazy = store->index.lazy;
    store->index.entries = merged;
    store->index.count = mergedCount;
    store->index.lazy = lazy;
  }
  pending.count = 0;
  csPendHTReset(store);
  return SQLITE_OK;
}

}  // namespace

int csReplayWalFrom(ChunkStore* store, int64_t start, int64_t skipStart, int64_t skipEnd, bool incremental) {
  if (store->logStart < 1 || store->file == nullptr) return SQLITE_OK;
  if (start < store->logStart) return SQLITE_CORRUPT;
  int64_t size = 0;
  int rc = csFileSize(store, &size);
  if (rc != SQLITE_OK) return rc;
  const int64_t logLength = size - store->logStart;
  if (logLength <= 0) {
    store->fileEnd = size;
    // With no log to replay, the index has to account for the manifest's chunk count by itself; a
    // different number of entries is corruption.
    if (!indexIsEmpty(store)) return indexEntryCount(store) == store->indexedChunkCount ? SQLITE_OK : SQLITE_CORRUPT;
    if (store->indexedChunkCount == 0) store->rootHash = ProllyHash{};
    return SQLITE_OK;
  }

  ReplaySavedState saved = saveReplayState(store);
  const bool pendingBefore = saved.pendingCount > 0;
  store->fileEnd = size;
  store->logLength = logLength;
  store->logTailClosed = start >= size;

  LogWalk walk(store, logLength, skipStart, skipEnd, incremental);
  // Nothing lies behind start, which may be an aligned append position past the end of the file.
  // With logStart 100, size 900 and start 1024, fileEnd becomes 1024 and logLength 800.
  if (start >= size) {
    store->fileEnd = start;
    store->logLength = std::min(start - store->logStart, logLength);
  } else {
    rc = walk.run(start - store->logStart);
    if (rc != SQLITE_OK) {
      restoreReplayState(store, saved);
      return rc;
    }
    // Damage before the first commit, with no chunks known from elsewhere, leaves nothing to fall
    // back to: the store becomes empty and logDamageFound records why.
    if (walk.commitsSeen() == 0 && !pendingBefore && walk.damageSeen() && indexIsEmpty(store)) {
      store->rootHash = ProllyHash{};
      store->indexedChunkCount = 0;
      store->logDamageFound = true;
    } else if (!walk.midLogDamage()) {
      store->logLength = std::min(walk.lastBoundary(), logLength);
      store->fileEnd = store->logStart + walk.lastBoundary();
    }
  }

  // Cuts off the chunks of a batch without a root record; this must precede publishing, or
  // uncommitted chunks would enter the index.
  store->pending.count = walk.pendingAtBoundary();
  if (walk.commitsSeen() == 0 && !pendingBefore && !walk.midLogDamage() && indexIsEmpty(store) &&
      !store->logDamageFound) {
    store->rootHash = ProllyHash{};
    store->indexedChunkCount = 0;
  }
  rc = publishReplayedChunks(store, incremental);
  // The refs blob that rootHash names may be among the chunks just replayed, so the refs are
  // loaded only after publishing.
  if (rc == SQLITE_OK) rc = csLoadRefsFromRoot(store);
  if (rc != SQLITE_OK) {
    restoreReplayState(store, saved);
    return rc;
  }
  csReleaseReplayState(store, saved);
  return SQLITE_OK;
}

int csReplayWalSkipping(ChunkStore* store, int64_t skipStart, int64_t skipEnd) {
  const bool noSkip = skipStart == 0 && skipEnd == 0;
  // Two zeros mean that no range is skipped; any other pair must be a non-empty range that starts
  // at or after logStart.
  if (!noSkip && !(store->logStart <= skipStart && skipStart < skipEnd)) return SQLITE_CORRUPT;
  // Cleared before csReplayWalFrom saves the state, so a failed replay restores this empty
  // checkpoint, not the one held earlier.
  store->checkpoint = CheckpointState{};
  return csReplayWalFrom(store, store->logStart, skipStart, skipEnd, false);
}
