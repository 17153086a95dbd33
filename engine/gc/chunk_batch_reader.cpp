#include "gc/chunk_batch_reader.h"

#include <algorithm>
#include <cstring>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/memory/huge_pages.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/little_endian.h"

namespace {

constexpr int64_t kRecordPrefixSize = 4;
// Larger chunks are read on their own: a window holds at least one whole record.
constexpr int64_t kMaxWindowedChunk = kMaxIoPiece - kRecordPrefixSize;
// Reading this many bytes between two records costs less than a second read.
constexpr int64_t kMaxWindowGap = 16384;

}  // namespace

struct ChunkBatchReader::Slot {
  ProllyHash hash;
  ChunkIndexEntry entry;  // the record, for a slot read through a window
  int rc;
  bool windowed;
  uint8_t* owned;  // bytes of chunkStoreGet or of a lone read
  int64_t arenaAt;
  int32_t length;
};

ChunkBatchReader::~ChunkBatchReader() {
  clear();
  sqlite3_free(slots_);
  sqlite3_free(order_);
  sqlite3_free(arena_);
  sqlite3_free(window_);
}

int ChunkBatchReader::init() {
  slots_ = static_cast<Slot*>(sqlite3_malloc64(sizeof(Slot) * static_cast<uint64_t>(size_.slots)));
  chunkStoreAdviseHugePages(slots_, sizeof(Slot) * static_cast<uint64_t>(size_.slots));
  order_ = static_cast<int32_t*>(sqlite3_malloc64(sizeof(int32_t) * static_cast<uint64_t>(size_.slots)));
  window_ = static_cast<uint8_t*>(sqlite3_malloc64(kMaxIoPiece));
  // A batch fills up once its bytes pass the size, each chunk smaller than a window: this holds them
  // all. Untouched memory costs nothing, so a small walk pays only for what it reads.
  const uint64_t arenaBytes = static_cast<uint64_t>(size_.bytes + kMaxIoPiece);
  arena_ = static_cast<uint8_t*>(sqlite3_malloc64(arenaBytes));
  chunkStoreAdviseHugePages(arena_, arenaBytes);
  return slots_ != nullptr && order_ != nullptr && window_ != nullptr && arena_ != nullptr ? SQLITE_OK
                                                                                           : SQLITE_NOMEM;
}

bool ChunkBatchReader::full() const { return count_ == size_.slots || arenaUsed_ >= size_.bytes; }

void ChunkBatchReader::add(const ProllyHash& hash) {
  Slot& slot = slots_[count_++];
  slot = Slot{hash, ChunkIndexEntry{}, SQLITE_OK, false, nullptr, 0, 0};
  // Whatever chunkStoreGet would refuse or read from memory, it reads itself.
  if (store_->notAStore || store_->logDamaged || store_->file == nullptr) return;
  ChunkLocation at;
  slot.rc = chunkStoreLocateChunk(store_, &hash, &at);
  if (slot.rc != SQLITE_OK) return;
  if (at.home == ChunkHome::kAbsent) {
    slot.rc = SQLITE_NOTFOUND;
    return;
  }
  if (at.home == ChunkHome::kPending || at.zeroTail != 0 || at.entry.length > kMaxWindowedChunk) return;
  slot.windowed = true;
  slot.entry = at.entry;
  slot.arenaAt = arenaUsed_;
  arenaUsed_ += std::max<int64_t>(at.entry.length, 1);
}

void ChunkBatchReader::read() {
  int32_t windowed = 0;
  for (int32_t i = 0; i < count_; ++i) {
    Slot& slot = slots_[i];
    if (slot.rc != SQLITE_OK) continue;
    if (slot.windowed) {
      order_[windowed++] = i;
    } else {
      slot.rc = chunkStoreGet(store_, &slot.hash, &slot.owned, &slot.length);
    }
  }
  readFromFile(order_, windowed);
}

void ChunkBatchReader::readFromFile(int32_t* order, int32_t count) {
  std::sort(order, order + count,
            [this](int32_t a, int32_t b) { return slots_[a].entry.offset < slots_[b].entry.offset; });
  for (int32_t first = 0; first < count;) {
    const int64_t start = slots_[order[first]].entry.offset;
    int64_t end = start + kRecordPrefixSize + slots_[order[first]].entry.length;
    int32_t last = first + 1;
    while (last < count) {
      const ChunkIndexEntry& next = slots_[order[last]].entry;
      const int64_t nextEnd = next.offset + kRecordPrefixSize + next.length;
      if (next.offset - end > kMaxWindowGap || std::max(end, nextEnd) - start > kMaxIoPiece) break;
      end = std::max(end, nextEnd);
      ++last;
    }
    readWindow(order, first, last, start, end);
    first = last;
  }
}

void ChunkBatchReader::readWindow(const int32_t* order, int32_t first, int32_t last, int64_t start, int64_t end) {
  if (chunkStoreReadAt(store_, window_, end - start, start) != SQLITE_OK) {
    // Part of the window lies past the file's end or failed: each record gets its own read and error.
    for (int32_t i = first; i < last; ++i) readAlone(&slots_[order[i]]);
    return;
  }
  for (int32_t i = first; i < last; ++i) {
    Slot& slot = slots_[order[i]];
    const uint8_t* record = window_ + (slot.entry.offset - start);
    if (decodeFixed32(record) != slot.entry.length) {
      slot.rc = SQLITE_CORRUPT;
      continue;
    }
    std::memcpy(arena_ + slot.arenaAt, record + kRecordPrefixSize, slot.entry.length);
    ProllyHash actual;
    prollyHashCompute(arena_ + slot.arenaAt, slot.entry.length, &actual);
    if (!(actual == slot.entry.hash)) {
      slot.rc = SQLITE_CORRUPT;
      continue;
    }
    slot.length = static_cast<int32_t>(slot.entry.length);
  }
}

void ChunkBatchReader::readAlone(Slot* slot) {
  slot->rc = chunkStoreReadChunkAt(store_, slot->entry, &slot->owned);
  if (slot->rc == SQLITE_OK) slot->length = static_cast<int32_t>(slot->entry.length);
}

int ChunkBatchReader::get(int32_t slot, const uint8_t** data, int32_t* length) const {
  const Slot& s = slots_[slot];
  *data = nullptr;
  *length = 0;
  if (s.rc != SQLITE_OK) return s.rc;
  *data = s.owned != nullptr ? s.owned : arena_ + s.arenaAt;
  *length = s.length;
  return SQLITE_OK;
}

const ProllyHash& ChunkBatchReader::hash(int32_t slot) const { return slots_[slot].hash; }

void ChunkBatchReader::clear() {
  for (int32_t i = 0; i < count_; ++i) sqlite3_free(slots_[i].owned);
  count_ = 0;
  arenaUsed_ = 0;
}
