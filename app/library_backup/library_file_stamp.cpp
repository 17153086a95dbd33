/*
 * Fills a stamp from lstat and carries it through JSON records without losing a bit. read takes
 * the numbers from the file system, writeJSON puts them into a record, and fromJSON rebuilds the
 * same stamp, so a stored one can be compared with a fresh one by plain equality.
 */
#include "app/library_backup/library_file_stamp.h"

#include <bit>
#include <cerrno>
#include <string>

#include <sys/stat.h>

#include "app/library_backup/json_integer.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_metadata.h"
#include "platform/files/posix_files.h"

namespace pallimer {
namespace {

// The key goes into the message, so a broken record names the member at fault.
std::int64_t signedMember(const document::JSONObject& object, std::string_view key) {
  const auto value = signedInteger(requiredMember(object, key));
  if (!value) throw LibraryRecordDecodingError(std::string(key) + " is not an integer");
  return *value;
}

}  // namespace

// The bits stay as they are: 1 stays 1, and a device with all 64 bits set becomes -1.
std::int64_t widenedDevice(std::uint64_t device) { return std::bit_cast<std::int64_t>(device); }

LibraryFileStamp LibraryFileStamp::read(const QUrl& url) {
  struct stat info{};
  if (::lstat(platform::nativePath(url.toLocalFile()).constData(), &info) != 0) throw LibraryBackupFailure::posix(errno);
  // Since lstat does not follow links, a link to a regular file ends here too.
  if (!S_ISREG(info.st_mode)) throw LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath);
  // The values follow the order of the fields in the struct; two of the same type swapped would
  // still compile.
  return LibraryFileStamp{widenedDevice(static_cast<std::uint64_t>(info.st_dev)), static_cast<std::uint64_t>(info.st_ino),
                          static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                          static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

void LibraryFileStamp::writeJSON(document::JSONWriter& writer) const {
  writer.beginObject().key("device").integer(device).key("inode").unsignedInteger(inode);
  writer.key("size").integer(size).key("seconds").integer(seconds).key("nanoseconds").integer(nanoseconds);
  writer.endObject();
}

LibraryFileStamp LibraryFileStamp::fromJSON(const document::JSONValue& value) {
  const auto* object = value.as<document::JSONObject>();
  if (object == nullptr) throw LibraryRecordDecodingError("stamp is not an object");
  LibraryFileStamp stamp;
  stamp.device = signedMember(*object, "device");
  // Read unsigned, unlike its neighbours: an inode of 9223372036854775808 does not fit a signed
  // 64-bit integer.
  const auto inode = unsignedInteger(requiredMember(*object, "inode"));
  if (!inode) throw LibraryRecordDecodingError("inode is not an integer");
  stamp.inode = *inode;
  stamp.size = signedMember(*object, "size");
  stamp.seconds = signedMember(*object, "seconds");
  stamp.nanoseconds = signedMember(*object, "nanoseconds");
  return stamp;
}

}  // namespace pallimer
