/*
 * Supplies chunk body hashes to a walk over the log, computed in batches from what the log window
 * already holds. A request is answered from the stored batch if offset and length match; otherwise
 * a new batch is made from that record on, and a body the batch does not cover is hashed alone
 * through the window. Stored hashes are handed out in rising order of offset.
 */
#include "chunkstore/chunk_body_hasher.h"

#include <algorithm>

#include "blake3.h"
#include "chunkstore/blake3_batch.h"
#include "chunkstore/log_records.h"

// The batch writes its hashes one after the other into hashes_.
static_assert(sizeof(ProllyHash) == kProllyHashSize);

int ChunkBodyHasher::hash(int64_t record, uint32_t length, ProllyHash* out) {
  if (length > BLAKE3_BATCH_INPUT_MAX) return hashAlone(record, length, out);
  while (next_ < count_ && records_[next_] < record) ++next_;
  if (next_ == count_ || records_[next_] != record || lengths_[next_] != length) hashAhead(record);
  // The new batch can lack the record, for instance when its body is not whole in the window.
  if (next_ == count_ || records_[next_] != record || lengths_[next_] != length) return hashAlone(record, length, out);
  *out = hashes_[next_++];
  return SQLITE_OK;
}

void ChunkBodyHasher::hashAhead(int64_t record) {
  count_ = next_ = 0;
  if (record < window_->bufferedStart()) return;
  const int64_t limit = std::min(window_->bufferedEnd(), end_);
  for (int64_t at = record; count_ < kAhead && limit - at >= kChunkRecordHeaderSize;) {
    const uint8_t* bytes = window_->buffered(at);
    if (bytes[0] == kRecordTagRoot) {
      at += kRootRecordSize;
      continue;
    }
    if (bytes[0] != kRecordTagChunk) break;
    const ChunkRecordHeader header = decodeChunkRecordHeader(bytes);
    if (header.length > kMaxChunkRecordBody || limit - at - kChunkRecordHeaderSize < header.length) break;
    if (header.length <= BLAKE3_BATCH_INPUT_MAX) {
      records_[count_] = at;
      lengths_[count_] = header.length;
      bodies_[count_++] = bytes + kChunkRecordHeaderSize;
    }
    at += kChunkRecordHeaderSize + header.length;
  }
  // bodies_ points into the window's buffer, so the hashes are taken here, before a later view can
  // move it.
  blake3_hash_batch(bodies_, lengths_, static_cast<size_t>(count_), hashes_[0].bytes, kProllyHashSize);
}

int ChunkBodyHasher::hashAlone(int64_t record, uint32_t length, ProllyHash* out) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  const int64_t body = record + kChunkRecordHeaderSize;
  for (int64_t done = 0; done < length;) {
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
