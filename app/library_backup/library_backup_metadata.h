// The record of one published backup, the file "metadata.json" beside its copy. One JSON object:
//   "format"       integer, always 1
//   "identity"     {"localID": string, "databasePath": string, "account": AccountKey object}
//                  ("account" missing or null for a local library)
//   "capturedAt"   number: seconds since 2001-01-01 00:00:00 UTC, with fraction
//   "digest"       string: SHA-256 of the copy, 64 lower-case hex digits
//   "fingerprint"  string: the library fingerprint the snapshot reported
// Existing backups bind this encoding. The reader takes the keys in any order and any standard
// escaping, ignores keys it does not know, and refuses a missing key or a value of another type.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "app/library_backup/library_backup_identity.h"
#include "app/library_backup/library_date.h"
#include "document/json_value.h"

namespace pallimer {

inline constexpr std::int64_t kLibraryBackupFormat = 1;

struct LibraryBackupMetadata {
  std::int64_t format = kLibraryBackupFormat;
  LibraryBackupIdentity identity;
  LibraryDate capturedAt;
  std::string digest;
  std::string fingerprint;

  bool operator==(const LibraryBackupMetadata&) const = default;

  std::string encode() const;
  // Throws LibraryRecordDecodingError.
  static LibraryBackupMetadata decode(std::string_view json);
};

// A record that is not JSON or lacks a key or has a value of another type.
class LibraryRecordDecodingError : public std::exception {
 public:
  explicit LibraryRecordDecodingError(std::string detail) : detail_(std::move(detail)) {}
  const char* what() const noexcept override { return detail_.c_str(); }

 private:
  std::string detail_;
};

// The value a record holds under key; LibraryRecordDecodingError when the key is missing.
const document::JSONValue& requiredMember(const document::JSONObject& object, std::string_view key);

}  // namespace pallimer
