#include "app/note_store/fresh_note_id.h"

#include <chrono>

#include "document/fresh_uuid.h"

namespace pallimer {
namespace {

constexpr int kTimeBytes = 6;                    // bytes 0 to 5, big-endian
constexpr std::uint8_t kVersion = 0x70;          // high nibble of byte 6
constexpr std::uint16_t kCounterLimit = 0x1000;  // the 12 bits after the version, to the end of byte 7
constexpr std::uint8_t kVariant = 0x80;          // top two bits of byte 8: 10
constexpr std::uint8_t kVariantFree = 0x3F;      // the bits of byte 8 below them

}  // namespace

document::Uuid NoteIDSequence::next(std::uint64_t unixMilliseconds) {
  Stamp stamp;
  {
    const std::lock_guard lock(mutex_);
    if (unixMilliseconds > last_.milliseconds) {
      last_ = {unixMilliseconds, 0};
    } else if (++last_.counter == kCounterLimit) {
      last_ = {last_.milliseconds + 1, 0};
    }
    stamp = last_;
  }
  // The random bits of a version-4 UUID fill what the time and the count leave.
  document::Uuid::Bytes bytes = freshUuid().bytes();
  for (int i = 0; i < kTimeBytes; ++i) {
    bytes[i] = static_cast<std::uint8_t>(stamp.milliseconds >> (8 * (kTimeBytes - 1 - i)));
  }
  bytes[kTimeBytes] = static_cast<std::uint8_t>(kVersion | (stamp.counter >> 8));
  bytes[kTimeBytes + 1] = static_cast<std::uint8_t>(stamp.counter);
  bytes[kTimeBytes + 2] = static_cast<std::uint8_t>(kVariant | (bytes[kTimeBytes + 2] & kVariantFree));
  return document::Uuid(bytes);
}

document::Uuid freshNoteID() {
  static NoteIDSequence sequence;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return sequence.next(static_cast<std::uint64_t>(now.count()));
}

}  // namespace pallimer
