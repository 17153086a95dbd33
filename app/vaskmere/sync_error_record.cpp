/*
 * Converts the engine's fixed-size failure record into an error value that owns its texts.
 * recordBytes gives a view of the record in place, and syncErrorFromRecord then reads numbers and
 * text pointers from it at fixed offsets. The texts are copied during that call, so the record and
 * the engine's strings must stay alive until it returns, but not longer.
 */
#include "app/vaskmere/sync_error_record.h"

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "document/utf8.h"

namespace pallimer {
namespace {

constexpr std::size_t kCategoryOffset = 8;
constexpr std::size_t kOperationOffset = 12;
constexpr std::size_t kPhaseOffset = 16;
constexpr std::size_t kPublicationOffset = 20;
constexpr std::size_t kSqliteCodeOffset = 24;
constexpr std::size_t kHttpStatusOffset = 28;
constexpr std::size_t kRetryAfterOffset = 32;
constexpr std::size_t kMessageOffset = 40;
constexpr std::size_t kRequestIDOffset = 48;
constexpr std::size_t kIntendedCommitOffset = 56;
constexpr std::size_t kRemoteBranchOffset = 64;
// The last field is a pointer, and 64 + 8 = 72 holds only where pointers have 8 bytes; a 32-bit
// build stops here.
static_assert(kRemoteBranchOffset + sizeof(const char*) == kSyncErrorRecordSize);
static_assert(sizeof(sqlite3_vaskmere_sync_error) == kSyncErrorRecordSize);
static_assert(offsetof(sqlite3_vaskmere_sync_error, message) == kMessageOffset);
static_assert(offsetof(sqlite3_vaskmere_sync_error, remote_branch) == kRemoteBranchOffset);

constexpr std::string_view kDefaultMessage = "sync failed";

// Copies the bytes out because the span promises no alignment for Field, and reading through a
// cast pointer would depend on it.
template <typename Field>
Field fieldAt(std::span<const std::byte, kSyncErrorRecordSize> record, std::size_t offset) {
  Field value;
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

// Absent covers both a null pointer and invalid UTF-8. An empty string is neither, so it comes
// back as a present, empty text.
std::optional<std::string> textAt(std::span<const std::byte, kSyncErrorRecordSize> record, std::size_t offset) {
  const auto* text = fieldAt<const char*>(record, offset);
  if (text == nullptr) return std::nullopt;
  const std::string_view bytes(text);
  if (!document::utf8::isValid(bytes)) return std::nullopt;
  return std::string(bytes);
}

}  // namespace

// The span refers to the caller's record and owns nothing, so it must not outlive that record.
std::span<const std::byte, kSyncErrorRecordSize> recordBytes(const sqlite3_vaskmere_sync_error& record) {
  return std::span<const std::byte, kSyncErrorRecordSize>(reinterpret_cast<const std::byte*>(&record),
                                                           kSyncErrorRecordSize);
}

VaskmereSyncError syncErrorFromRecord(std::span<const std::byte, kSyncErrorRecordSize> record) {
  VaskmereSyncError error;
  error.category = VaskmereSyncErrorCategory::fromCode(fieldAt<std::uint32_t>(record, kCategoryOffset));
  error.operation = VaskmereSyncOperation::fromCode(fieldAt<std::uint32_t>(record, kOperationOffset));
  error.phase = VaskmereSyncPhase::fromCode(fieldAt<std::uint32_t>(record, kPhaseOffset));
  error.publication = VaskmereSyncPublication::fromCode(fieldAt<std::uint32_t>(record, kPublicationOffset));
  error.sqliteCode = fieldAt<std::int32_t>(record, kSqliteCodeOffset);
  // Only 0 means no status; a negative value such as -1 is kept as it is.
  if (const auto status = fieldAt<std::int32_t>(record, kHttpStatusOffset); status != 0) error.httpStatus = status;
  // Zero is a real value here, a retry after 0 seconds, so only negative numbers are dropped.
  if (const auto retry = fieldAt<std::int32_t>(record, kRetryAfterOffset); retry >= 0) error.retryAfterSeconds = retry;
  error.requestID = textAt(record, kRequestIDOffset);
  error.intendedCommit = textAt(record, kIntendedCommitOffset);
  error.remoteBranch = textAt(record, kRemoteBranchOffset);
  // The default replaces a null or invalid message, so the message field itself is not optional.
  error.message = textAt(record, kMessageOffset).value_or(std::string(kDefaultMessage));
  return error;
}

}  // namespace pallimer
