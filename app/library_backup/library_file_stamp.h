// The identity and state of a regular file, taken with lstat: two equal stamps mean the file was
// not replaced, resized or rewritten in between. In records it is the JSON object
// {"device", "inode", "size", "seconds", "nanoseconds"}, five integers, all required; the inode
// is unsigned and read exactly over 64 bits.
#pragma once

#include <cstdint>

#include <QUrl>

#include "document/json_value.h"
#include "document/json_writer.h"

namespace pallimer {

struct LibraryFileStamp {
  std::int64_t device = 0;  // st_dev, widened with its sign
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t seconds = 0;  // of the last modification
  std::int64_t nanoseconds = 0;

  bool operator==(const LibraryFileStamp&) const = default;

  // A symbolic link is examined itself, never followed. Throws LibraryBackupFailure: posix(errno)
  // when lstat fails, unsafePath for anything but a regular file.
  static LibraryFileStamp read(const QUrl& url);

  void writeJSON(document::JSONWriter& writer) const;
  // Throws LibraryRecordDecodingError when a key is missing or not an integer of its type.
  static LibraryFileStamp fromJSON(const document::JSONValue& value);
};

// st_dev as the stamp keeps it: its bits as a signed 64-bit number, so a high bit stays a sign.
std::int64_t widenedDevice(std::uint64_t device);

}  // namespace pallimer
