/*
 * Answers a log walk's hash requests from a batch computed ahead of it. A request moves next_ up
 * to the asked offset; if no slot matches there, hashAhead refills the parallel arrays from the
 * window and slotOf looks once more. If that fails too, a body is hashed piece by piece through
 * the window and a seal is checked singly. next_ only moves forward between refills, so the batch
 * pays off when offsets ascend.
 */
#include "chunkstore/log/internal/log_record_hasher.h"

#include <algorithm>

#include "blake3.h"
#include "chunkstore/hashing/blake3_batch.h"
#include "chunkstore/log/internal/log_records.h"

// The batch writes its hashes one after the other into hashes_.
static_assert(sizeof(ProllyHash) == kProllyHashSize);

int LogRecordHasher::bodyHash(int64_t record, uint32_t length, ProllyHash* out) {
  // A longer body never gets a slot, and asking for one would throw away the current batch for
  // nothing.
  const int32_t slot = length <= BLAKE3_BATCH_INPUT_MAX ? slotOf(record, length, false) : -1;
  if (slot < 0) return hashAlone(record, length, out);
  *out = hashes_[slot];
  return SQLITE_OK;
}

ManifestSealState LogRecordHasher::sealState(int64_t record, const uint8_t* manifest) {
  const int32_t slot = slotOf(record, kManifestSealedSize, true);
  if (slot < 0) return chunkStoreManifestHashStateImpl(manifest, static_cast<uint64_t>(record), true);
  return chunkStoreManifestSealState(manifest, hashes_[slot]);
}

int32_t LogRecordHasher::slotOf(int64_t record, uint32_t length, bool seal) {
  for (int pass = 0; pass < 2; ++pass) {
    while (next_ < count_ && records_[next_] < record) ++next_;
    if (next_ < count_ && records_[next_] == record && lengths_[next_] == length && seals_[next_] == seal) {
      // The slot is used up: asking for the same record again hashes a new batch.
      return next_++;
    }
    if (pass == 0) hashAhead(record);
  }
  return -1;
}

void LogRecordHasher::hashAhead(int64_t record) {
  // Emptied before the window check, so a record before the buffered range leaves no slots and
  // slotOf returns -1.
  count_ = next_ = 0;
  if (record < window_->bufferedStart()) return;
  if (!sealedTried_) {
    // The allocation is tried once; after a failure root records are stepped over without a slot.
    sealedTried_ = true;
    sealed_.reset(static_cast<uint8_t*>(sqlite3_malloc(kAheadSeals * kManifestSealedSize)));
  }
  int32_t seals = 0;
  const int64_t limit = std::min(window_->bufferedEnd(), end_);
  for (int64_t at = record; count_ < kAhead && limit - at >= kChunkRecordHeaderSize;) {
    const uint8_t* bytes = window_->buffered(at);
    if (bytes[0] == kRecordTagRoot) {
      if (limit - at < kRootRecordSize) break;
      if (sealed_ && seals < kAheadSeals) {
        uint8_t* sealed = sealed_.get() + seals++ * kManifestSealedSize;
        chunkStoreManifestSealedBytes(bytes + 1, static_cast<uint64_t>(at), sealed);
        records_[count_] = at;
        lengths_[count_] = kManifestSealedSize;
        seals_[count_] = true;
        inputs_[count_++] = sealed;
      }
      // Reached with or without a slot, so chunks behind a 65th root record still join the batch.
      at += kRootRecordSize;
      continue;
    }
    if (bytes[0] != kRecordTagChunk) break;
    const ChunkRecordHeader header = decodeChunkRecordHeader(bytes);
    // A body that is too long or runs past the limit ends the batch, since no next record can be
    // located from it.
    if (header.length > kMaxChunkRecordBody || limit - at - kChunkRecordHeaderSize < header.length) break;
    if (header.length <= BLAKE3_BATCH_INPUT_MAX) {
      records_[count_] = at;
      lengths_[count_] = header.length;
      seals_[count_] = false;
      inputs_[count_++] = bytes + kChunkRecordHeaderSize;
    }
    at += kChunkRecordHeaderSize + header.length;
  }
  // inputs_ points into the window and is not read after this call; later requests use hashes_
  // alone.
  blake3_hash_batch(inputs_, lengths_, static_cast<size_t>(count_), hashes_[0].bytes, kProllyHashSize);
}

int LogRecordHasher::hashAlone(int64_t record, uint32_t length, ProllyHash* out) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  const int64_t body = record + kChunkRecordHeaderSize;
  for (int64_t done = 0; done < length;) {
    // With a window capacity of 1000, a body of 2500 bytes is hashed as 1000, 1000 and 500.
    const int64_t n = std::min<int64_t>(window_->capacity(), length - done);
    const uint8_t* piece = nullptr;
    const int rc = window_->view(body + done, n, &piece);
    if (rc != SQLITE_OK) return rc;
    blake3_hasher_update(&hasher, piece, static_cast<size_t>(n));
    done += n;
  }
  blake3_hasher_finalize(&hasher, out->bytes, kProllyHashSize);
  return SQLITE_OK;
}
