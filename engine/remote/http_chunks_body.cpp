/*
 * Splits a body of length-prefixed chunks into one allocation per entry while the bytes arrive.
 * The reader asks next() where to write and reports through took(), which moves from prefix to
 * chunk to the next entry. decode() drives the same steps over a body held in memory, and result()
 * tells at the end whether every entry came.
 */
#include "remote/http_chunks_body.h"

#include "encoding/big_endian.h"
#include "remote/http_response.h"

namespace {

constexpr uint32_t kMissingChunk = 0xFFFFFFFFu;

}  // namespace

bool GetChunksBody::accepts(const uint8_t* head, int64_t headLength, int64_t bodyLength) {
  int status = 0;
  int64_t announced = 0;
  HttpResponseMeta meta{};
  if (httpParseResponse(head, headLength, &status, nullptr, &announced, &meta, false, bodyLength) != SQLITE_OK ||
      status != 200) {
    return false;
  }
  start(bodyLength);
  return true;
}

void GetChunksBody::discard() {
  for (int32_t i = 0; i < count_; ++i) {
    sqlite3_free(data_[i]);
    data_[i] = nullptr;
    lengths_[i] = 0;
  }
}

void GetChunksBody::start(int64_t bodyLength) {
  discard();
  rc_ = SQLITE_OK;
  entry_ = 0;
  left_ = bodyLength;
  prefixFilled_ = 0;
  chunkFilled_ = 0;
  inChunk_ = false;
}

void GetChunksBody::fail(int rc) {
  // The first failure is the one reported.
  if (rc_ == SQLITE_OK) rc_ = rc;
}

uint8_t* GetChunksBody::next(int64_t* room) {
  if (rc_ != SQLITE_OK || entry_ >= count_) {
    *room = sizeof discard_;
    return discard_;
  }
  if (!inChunk_) {
    *room = int64_t(sizeof prefix_) - prefixFilled_;
    return prefix_ + prefixFilled_;
  }
  *room = lengths_[entry_] - chunkFilled_;
  return data_[entry_] + chunkFilled_;
}

void GetChunksBody::took(int64_t count) {
  left_ -= count;
  if (rc_ != SQLITE_OK || entry_ >= count_) return;
  if (!inChunk_) {
    prefixFilled_ += int32_t(count);
    if (prefixFilled_ == int32_t(sizeof prefix_)) beginEntry();
    return;
  }
  chunkFilled_ += count;
  if (chunkFilled_ == lengths_[entry_]) {
    inChunk_ = false;
    ++entry_;
  }
}

void GetChunksBody::beginEntry() {
  prefixFilled_ = 0;
  const uint32_t size = decodeBigEndian32(prefix_);
  if (size == kMissingChunk) {
    ++entry_;
    return;
  }
  // took() has already subtracted the prefix, so a 12-byte body has 8 left after its first one and
  // an announced size of 9 fails before anything is allocated.
  if (left_ < int64_t{size} || size > uint32_t{INT32_MAX}) {
    fail(SQLITE_ERROR);
    return;
  }
  auto* chunk = static_cast<uint8_t*>(sqlite3_malloc64(size > 0 ? size : 1));
  if (chunk == nullptr) {
    fail(SQLITE_NOMEM);
    return;
  }
  data_[entry_] = chunk;
  lengths_[entry_] = int32_t(size);
  chunkFilled_ = 0;
  inChunk_ = size > 0;
  // An empty chunk is done with its prefix; left open, next() would offer no room and takeBytes
  // would not advance.
  if (!inChunk_) ++entry_;
}

void GetChunksBody::decode(const uint8_t* body, int64_t length) {
  start(length);
  takeBytes(body, length);
}

int GetChunksBody::result() const {
  if (rc_ != SQLITE_OK) return rc_;
  return entry_ < count_ ? SQLITE_ERROR : SQLITE_OK;
}
