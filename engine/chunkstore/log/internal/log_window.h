// Forward reads of the append log through one buffer. A walk over a long log of small records would
// otherwise pay two or three file reads per record; through the window it pays one read per window
// of 65536 bytes, the largest piece a read may take, and the records are parsed from memory. A larger
// window would save no reads and cost fresh pages.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

// The most a window holds; a log shorter than that gets a window of its own size.
constexpr int64_t kLogWindowSize = 65536;

class LogWindow {
 public:
  // Reads are limited to [first, end): the walk never goes back before first.
  LogWindow(ChunkStore* store, int64_t first, int64_t end);
  ~LogWindow();
  LogWindow(const LogWindow&) = delete;
  LogWindow& operator=(const LogWindow&) = delete;

  // The largest view: anything longer is read in views of this size.
  int64_t capacity() const { return capacity_; }

  // Makes [offset, offset + length) readable at *bytes until the next call; length is at most
  // capacity() and the range lies in [first, end). A window that cannot be read whole is given up
  // for exactly the bytes asked, so that only a read error in those bytes is returned.
  // SQLITE_OK, SQLITE_NOMEM or the read error.
  int view(int64_t offset, int64_t length, const uint8_t** bytes);

  // What the window holds now, [bufferedStart(), bufferedEnd()), and the bytes from offset on within it.
  int64_t bufferedStart() const { return start_; }
  int64_t bufferedEnd() const { return start_ + filled_; }
  const uint8_t* buffered(int64_t offset) const { return buffer_ + (offset - start_); }

 private:
  ChunkStore* store_;
  const int64_t end_;
  const int64_t capacity_;
  uint8_t* buffer_ = nullptr;
  int64_t start_ = 0;   // file offset of buffer_[0]
  int64_t filled_ = 0;  // bytes of the buffer that hold the file from start_
};
