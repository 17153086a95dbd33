// A get-chunks answer taken apart as it arrives: each chunk read straight into the allocation handed
// out for it, so that no copy of the whole body is made on the way.
#pragma once

#include <cstdint>

#include "remote/http_connection.h"
#include "sqlite3.h"

class GetChunksBody final : public HttpBodyReader {
 public:
  // Fills data and lengths (`count` entries, zeroed by the caller): null and 0 for a missing chunk,
  // else an allocation of at least one byte; what is handed out is the caller's.
  GetChunksBody(int32_t count, uint8_t** data, int32_t* lengths) : count_(count), data_(data), lengths_(lengths) {}

  // A 200 answer whose head parses.
  bool accepts(const uint8_t* head, int64_t headLength, int64_t bodyLength) override;
  uint8_t* next(int64_t* room) override;
  void took(int64_t count) override;

  // Takes apart a body read whole.
  void decode(const uint8_t* body, int64_t length);
  // SQLITE_OK once the body held every entry (trailing bytes are ignored); SQLITE_ERROR when it ended
  // before the last entry, SQLITE_NOMEM.
  int result() const;
  // Frees what it handed out and leaves every entry empty (an answer that failed part way).
  void discard();

 private:
  // Frees what an earlier answer handed out and expects a body of this length.
  void start(int64_t bodyLength);
  // The entry's length prefix is whole: the chunk it announces, or the failure it means.
  void beginEntry();
  void fail(int rc);

  int32_t count_;
  uint8_t** data_;
  int32_t* lengths_;
  int rc_ = SQLITE_OK;
  int32_t entry_ = 0;  // the entry being read
  int64_t left_ = 0;  // body bytes not yet taken
  uint8_t prefix_[4] = {};  // the entry's length as it arrives
  int32_t prefixFilled_ = 0;
  int64_t chunkFilled_ = 0;  // bytes of the entry's chunk taken, once its prefix is whole
  bool inChunk_ = false;
  uint8_t discard_[16384] = {};  // what follows the last entry, or a failure, is read and dropped here
};
