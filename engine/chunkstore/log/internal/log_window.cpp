/*
 * Serves views of the log from one buffer, allocated on first use and refilled from the requested
 * offset on a miss, which makes earlier pointers stale.
 */
#include "chunkstore/log/internal/log_window.h"

#include <algorithm>

#include "chunkstore/file/chunk_file_io.h"

LogWindow::LogWindow(ChunkStore* store, int64_t first, int64_t end)
    : store_(store), end_(end), capacity_(std::clamp<int64_t>(end - first, 1, kLogWindowSize)) {}

LogWindow::~LogWindow() { sqlite3_free(buffer_); }

int LogWindow::view(int64_t offset, int64_t length, const uint8_t** bytes) {
  if (offset >= start_ && offset + length <= start_ + filled_) {
    *bytes = buffer_ + (offset - start_);
    return SQLITE_OK;
  }
  if (buffer_ == nullptr) {
    buffer_ = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<uint64_t>(capacity_)));
    if (buffer_ == nullptr) return SQLITE_NOMEM;
  }
  start_ = offset;
  filled_ = std::min(capacity_, end_ - offset);
  int rc = chunkStoreReadAt(store_, buffer_, filled_, offset);
  if (rc != SQLITE_OK && filled_ > length) {
    filled_ = length;
    rc = chunkStoreReadAt(store_, buffer_, filled_, offset);
  }
  if (rc != SQLITE_OK) {
    // A failed read leaves the buffer's contents unknown; an empty window keeps the next call from
    // taking them for a hit.
    filled_ = 0;
    return rc;
  }
  *bytes = buffer_;
  return SQLITE_OK;
}
