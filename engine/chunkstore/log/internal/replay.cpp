#include "chunkstore/log/internal/replay.h"

#include <algorithm>

#include "chunkstore/checkpoint/internal/checkpoint_state.h"
#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/log/internal/interrupted_store.h"
#include "chunkstore/log/internal/log_record_hasher.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/log/internal/log_window.h"
#include "chunkstore/log/internal/replayed_chunks.h"
#include "chunkstore/manifest/manifest.h"
#include "chunkstore/store/internal/store_load.h"

namespace {

constexpr int64_t kZeroRunPiece = 4096;
// A run of zeros this long ends the log even if bytes follow: nothing writes such a gap.
constexpr int64_t kMaxZeroRunChecked = 64 * 1024 * 1024;

// What replay changes, kept so that a failed replay leaves the store as it was.
struct ReplaySavedState {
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
  store->refs = RefsState{};
  return saved;
}

void restoreReplayState(ChunkStore* store, ReplaySavedState& saved) {
  if (store->index.entries != saved.index.entries) sqlite3_free(store->index.entries);
  store->index = saved.index;
  store->rootHash = saved.rootHash;
  store->indexedChunkCount = saved.indexedChunkCount;
  store->fileEnd = saved.fileEnd;
  store->logLength = saved.logLength;
  store->logTailClosed = saved.logTailClosed;
  store->checkpoint = saved.checkpoint;
  chunkStoreFreeRefsState(&store->refs);
  store->refs = saved.refs;
  store->pending.count = saved.pendingCount;
  chunkStorePendHTClear(store);
  if (store->recent.count != saved.recentCount) {
    store->recent.count = saved.recentCount;
    chunkStoreRecentHTClear(store);
  }
}

// Frees what a successful replay replaced: the old index array and the old refs model.
void chunkStoreReleaseReplayState(ChunkStore* store, ReplaySavedState& saved) {
  if (saved.index.entries != store->index.entries) sqlite3_free(saved.index.entries);
  chunkStoreFreeRefsState(&saved.refs);
}

bool indexIsEmpty(const ChunkStore* store) {
  return store->index.count == 0 && !(store->index.lazy.on && store->index.lazy.entryCount > 0);
}

int64_t indexEntryCount(const ChunkStore* store) {
  return int64_t{store->index.count} + (store->index.lazy.on ? store->index.lazy.entryCount : 0);
}

// One walk over the log from position from, relative positions p from the log start.
class LogWalk {
 public:
  LogWalk(ChunkStore* store, int64_t from, int64_t logLength, int64_t skipStart, int64_t skipEnd, bool incremental)
      : store_(store), logStart_(store->logStart), from_(from), length_(logLength), skipStart_(skipStart),
        skipEnd_(skipEnd), incremental_(incremental), window_(store, logStart_ + from, logStart_ + logLength),
        hasher_(&window_, logStart_ + logLength), chunks_(logLength - from) {}

  int run();

  int64_t lastBoundary() const { return boundary_; }
  int commitsSeen() const { return commits_; }
  bool damageSeen() const { return damageSeen_; }
  bool midLogDamage() const { return midLogDamage_; }
  // The walk ended at a record cut short by the end of the file: a torn append.
  bool cutShort() const { return cutShort_; }
  // Takes the new chunks up to the last boundary into the store (ReplayedChunks::publish).
  int publishChunks() { return chunks_.publish(store_, absolute(boundary_), incremental_); }

 private:
  enum Step { kNext, kEndOfLog, kDamage };

  int readTag(int64_t p, const uint8_t** header);
  // Reads the record at p whose tag and header are in header.
  int readRecord(int64_t p, const uint8_t* header, int64_t* next, Step* step);
  // Whether rc tells of a read past the end of a file cut back under the walk (which then counts as
  // cut short).
  bool readPastACut(int rc);
  int paddingRun(int64_t p, Step* step, int64_t* next);
  int chunkRecord(int64_t p, const uint8_t* header, int64_t* next, Step* step);
  int rootRecord(int64_t p, int64_t* next, Step* step);
  int64_t absolute(int64_t p) const { return logStart_ + p; }

  ChunkStore* store_;
  const int64_t logStart_;
  const int64_t from_;
  const int64_t length_;
  const int64_t skipStart_;
  const int64_t skipEnd_;
  const bool incremental_;
  int64_t boundary_ = 0;
  int commits_ = 0;
  bool damageSeen_ = false;
  bool midLogDamage_ = false;
  bool cutShort_ = false;  // the damage is a record that runs past the end of the file: a torn append
  uint8_t tagOfDamage_ = 0;
  LogWindow window_;
  LogRecordHasher hasher_;
  ReplayedChunks chunks_;
};

int LogWalk::run() {
  boundary_ = from_;
  int64_t p = from_;
  while (p < length_) {
    if (skipEnd_ > 0 && absolute(p) >= skipStart_ && absolute(p) < skipEnd_) {
      p = skipEnd_ - logStart_;
      continue;
    }
    const uint8_t* header = nullptr;
    int rc = readTag(p, &header);
    Step step = kNext;
    int64_t next = p;
    if (rc == SQLITE_OK) rc = readRecord(p, header, &next, &step);
    if (readPastACut(rc)) {
      rc = SQLITE_OK;
      step = kDamage;
    }
    if (rc != SQLITE_OK) return rc;
    if (step == kEndOfLog) return SQLITE_OK;
    if (step == kNext) {
      p = next;
      continue;
    }
    WalDamageKind kind;
    int64_t resume = 0;
    rc = chunkStoreWalResolveDamage(store_, p, length_, &kind, &resume);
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

// Readers take no lock while the writer lock's holder cuts off what a dead writer left after the last
// commit: a read that comes up short below the size the walk started from met such a tail, cut off
// meanwhile. It is a record cut short by the end of the file, a torn tail like any other.
bool LogWalk::readPastACut(int rc) {
  if (rc != SQLITE_IOERR_SHORT_READ) return false;
  cutShort_ = true;
  return true;
}

int LogWalk::readRecord(int64_t p, const uint8_t* header, int64_t* next, Step* step) {
  int rc = SQLITE_OK;
  tagOfDamage_ = header[0];
  switch (header[0]) {
    case kRecordTagPadding:
      rc = paddingRun(p, step, next);
      break;
    case kRecordTagChunk:
      rc = chunkRecord(p, header, next, step);
      break;
    case kRecordTagRoot:
      rc = rootRecord(p, next, step);
      break;
    default:
      sqlite3_log(SQLITE_WARNING,
                  "vaskmere: unrecognized WAL record tag 0x%02x at offset %lld; stopping replay at last "
                  "commit boundary",
                  header[0], static_cast<long long>(absolute(p)));
      *step = kDamage;
      break;
  }
  return rc;
}

int LogWalk::readTag(int64_t p, const uint8_t** header) {
  const int64_t length = length_ - p > kChunkRecordHeaderSize - 1 ? kChunkRecordHeaderSize : 1;
  return window_.view(absolute(p), length, header);
}

int LogWalk::paddingRun(int64_t p, Step* step, int64_t* next) {
  const int64_t checked = std::min(length_ - p, kMaxZeroRunChecked);
  for (int64_t done = 0; done < checked; done += kZeroRunPiece) {
    const int64_t n = std::min(kZeroRunPiece, checked - done);
    const uint8_t* piece = nullptr;
    const int64_t nonzero = window_.view(absolute(p + done), n, &piece) == SQLITE_OK
                                ? std::find_if(piece, piece + n, [](uint8_t b) { return b != 0; }) - piece
                                : 0;
    if (nonzero == n) continue;
    // Zeros from the last boundary up to the aligned append position are the gap a batch leaves
    // before itself; its root record, which would say so, may be what a crash cut off.
    const int64_t end = p + done + nonzero;
    if (p == boundary_ && end == alignUp(absolute(p), chunkStoreAlignmentUnit(store_)) - logStart_) {
      *next = end;
      return SQLITE_OK;
    }
    // Zeros that end exactly where a later batch starts are the unwritten alignment gap before it.
    WalDamageKind kind;
    int64_t resume = 0;
    const int rc = chunkStoreWalResolveDamage(store_, p, length_, &kind, &resume);
    if (rc != SQLITE_OK) return rc;
    if (kind == kWalDamagePadding && resume == end) {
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

int LogWalk::chunkRecord(int64_t p, const uint8_t* bytes, int64_t* next, Step* step) {
  const long long at = absolute(p);
  if (length_ - p <= kChunkRecordHeaderSize - 1) {
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: WAL chunk header truncated at offset %lld; stopping replay at last commit boundary", at);
    cutShort_ = true;
    *step = kDamage;
    return SQLITE_OK;
  }
  const ChunkRecordHeader header = decodeChunkRecordHeader(bytes);
  if (header.length > kMaxChunkRecordBody || p + kChunkRecordHeaderSize + int64_t{header.length} > length_) {
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: WAL chunk body truncated at offset %lld (declared len=%u); stopping replay at last "
                "commit boundary",
                at, header.length);
    cutShort_ = p + kChunkRecordHeaderSize + int64_t{header.length} > length_;
    *step = kDamage;
    return SQLITE_OK;
  }
  ProllyHash actual;
  int rc = hasher_.bodyHash(absolute(p), header.length, &actual);
  if (rc != SQLITE_OK) return rc;
  if (!(actual == header.hash)) {
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: WAL chunk body hash mismatch at offset %lld (declared len=%u); stopping replay at last "
                "commit boundary",
                at, header.length);
    *step = kDamage;
    return SQLITE_OK;
  }
  rc = chunks_.add(header.hash, absolute(p) + kChunkRecordLengthField, header.length);
  if (rc != SQLITE_OK) return rc;
  *next = p + kChunkRecordHeaderSize + header.length;
  return SQLITE_OK;
}

int LogWalk::rootRecord(int64_t p, int64_t* next, Step* step) {
  const long long at = absolute(p);
  if (length_ - p < kChunkRecordHeaderSize || p + kRootRecordSize > length_) {
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: WAL root manifest truncated at offset %lld; stopping replay at last commit boundary", at);
    cutShort_ = true;
    *step = kDamage;
    return SQLITE_OK;
  }
  const uint8_t* record = nullptr;
  const int rc = window_.view(at, kRootRecordSize, &record);
  if (rc != SQLITE_OK) return rc;
  const uint8_t* manifest = record + 1;
  ManifestSealState seal = hasher_.sealState(at, manifest);
  if (seal == kManifestSealInvalid) seal = chunkStoreManifestHashStateImpl(manifest, 0, false);
  // An all-zero seal is what a torn root record write leaves: damage, so the open falls back to the
  // previous commit instead of trusting an unchecked record.
  const ManifestFields m = manifestDecode(manifest);
  if (seal != kManifestSealValid || m.magic != kManifestMagic) {
    sqlite3_log(SQLITE_WARNING,
                "vaskmere: damaged WAL root manifest at offset %lld; stopping replay at last commit boundary", at);
    *step = kDamage;
    return SQLITE_OK;
  }
  if (chunkStoreValidateWalRootManifest(store_, manifest, at) != SQLITE_OK) {
    sqlite3_log(SQLITE_CORRUPT, "vaskmere: invalid sealed WAL root manifest at offset %lld", at);
    store_->logDamaged = true;
    return SQLITE_CORRUPT;
  }
  store_->indexedChunkCount = m.indexedChunkCount;
  store_->rootHash = m.rootHash;
  *next = std::max(p + kRootRecordSize, m.nextAppendPosition - logStart_);
  store_->logTailClosed = m.batchStart == at && m.batchPreviousEnd >= at;
  if (skipEnd_ <= 0) {
    CheckpointState stamp{};
    stamp.recordOffset = logStart_;
    if (chunkStoreReadCheckpointStamp(manifest, at, &stamp)) store_->checkpoint = stamp;
  }
  ++commits_;
  boundary_ = *next;
  return SQLITE_OK;
}

}  // namespace

int chunkStoreReplayWalFrom(ChunkStore* store, int64_t start, int64_t skipStart, int64_t skipEnd, bool incremental) {
  if (store->logStart < 1 || store->file == nullptr) return SQLITE_OK;
  if (start < store->logStart) return SQLITE_CORRUPT;
  int64_t size = 0;
  int rc = chunkStoreFileSize(store, &size);
  if (rc != SQLITE_OK) return rc;
  const int64_t logLength = size - store->logStart;
  if (logLength <= 0) {
    store->fileEnd = size;
    if (!indexIsEmpty(store)) return indexEntryCount(store) == store->indexedChunkCount ? SQLITE_OK : SQLITE_CORRUPT;
    if (store->indexedChunkCount == 0) store->rootHash = ProllyHash{};
    return SQLITE_OK;
  }

  ReplaySavedState saved = saveReplayState(store);
  const bool pendingBefore = saved.pendingCount > 0;
  store->fileEnd = size;
  store->logLength = logLength;
  store->logTailClosed = start >= size;

  LogWalk walk(store, start - store->logStart, logLength, skipStart, skipEnd, incremental);
  if (start >= size) {
    store->fileEnd = start;
    store->logLength = std::min(start - store->logStart, logLength);
  } else {
    rc = walk.run();
    if (rc != SQLITE_OK) {
      restoreReplayState(store, saved);
      return rc;
    }
    // Damage with no commit anywhere may have destroyed the only one; a first batch cut short by the
    // end of the file is the torn append of a first commit that never completed, and so is a first
    // batch damaged in a log that shows no commit returned.
    bool damagedFirstBatch =
        walk.commitsSeen() == 0 && !pendingBefore && walk.damageSeen() && !walk.cutShort() && indexIsEmpty(store);
    if (damagedFirstBatch && start == store->logStart && !incremental) {
      bool noneReturned = false;
      rc = chunkStoreLogShowsNoReturnedCommit(store, &noneReturned);
      if (rc != SQLITE_OK) {
        restoreReplayState(store, saved);
        return rc;
      }
      damagedFirstBatch = !noneReturned;
    }
    if (damagedFirstBatch) {
      store->rootHash = ProllyHash{};
      store->indexedChunkCount = 0;
      store->logDamageFound = true;
    } else if (!walk.midLogDamage()) {
      store->logLength = std::min(walk.lastBoundary(), logLength);
      store->fileEnd = store->logStart + walk.lastBoundary();
    }
  }

  if (walk.commitsSeen() == 0 && !pendingBefore && !walk.midLogDamage() && indexIsEmpty(store) &&
      !store->logDamageFound) {
    store->rootHash = ProllyHash{};
    store->indexedChunkCount = 0;
  }
  rc = walk.publishChunks();
  if (rc == SQLITE_OK) rc = chunkStoreLoadRefsFromRoot(store);
  if (rc != SQLITE_OK) {
    restoreReplayState(store, saved);
    return rc;
  }
  chunkStoreReleaseReplayState(store, saved);
  return SQLITE_OK;
}

int chunkStoreReplayWalSkipping(ChunkStore* store, int64_t skipStart, int64_t skipEnd) {
  const bool noSkip = skipStart == 0 && skipEnd == 0;
  if (!noSkip && !(store->logStart <= skipStart && skipStart < skipEnd)) return SQLITE_CORRUPT;
  store->checkpoint = CheckpointState{};
  return chunkStoreReplayWalFrom(store, store->logStart, skipStart, skipEnd, false);
}
