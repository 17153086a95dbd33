// Vaskmere::remoteHead: one branch's head on an HTTP(S) remote, read without a database.
#include <cstddef>
#include <cstring>
#include <string>

#include "app/vaskmere/sync_error_record.h"
#include "app/vaskmere/vaskmere_database.h"

namespace pallimer {
namespace {

// These values pin the layout this code was written for, so a changed engine header stops the
// build. The hash fills bytes 8 to 48, and the error record starts at 56, the next multiple of 8.
constexpr std::uint32_t kRemoteHeadRecordSize = 176;
constexpr std::size_t kHeadHashOffset = 8;
constexpr std::size_t kHeadHashCapacity = 41;
constexpr std::size_t kHeadErrorOffset = 56;
static_assert(sizeof(sqlite3_vaskmere_remote_head_result) == kRemoteHeadRecordSize);
static_assert(offsetof(sqlite3_vaskmere_remote_head_result, commit_hash) == kHeadHashOffset);
static_assert(sizeof(sqlite3_vaskmere_remote_head_result::commit_hash) == kHeadHashCapacity);
static_assert(offsetof(sqlite3_vaskmere_remote_head_result, error) == kHeadErrorOffset);

bool holdsZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<std::string> Vaskmere::remoteHead(std::string_view url, std::string_view branch,
                                                std::int32_t timeoutMilliseconds) {
  // The engine takes zero-terminated strings, so an embedded zero byte would make it ask about a
  // shorter URL or branch.
  if (holdsZeroByte(url) || holdsZeroByte(branch)) throw Error(Error::Exec{"invalid remote head arguments"});
  sqlite3_vaskmere_remote_head_result result{};
  result.size = kRemoteHeadRecordSize;
  // A string_view need not end in a zero byte, hence the owned copies, which outlive the call.
  const std::string urlText(url);
  const std::string branchText(branch);
  // The engine fills the embedded error record on every failure, its own argument checks included.
  if (sqlite3_vaskmere_remote_head(urlText.c_str(), branchText.c_str(), timeoutMilliseconds, &result) != SQLITE_OK) {
    throw Error(syncErrorFromRecord(recordBytes(result.error)));
  }
  // A successful call that found no head is an empty result, not an error.
  if (result.found == 0) return std::nullopt;
  // The length is bounded by the array, so a hash without a terminator is not read past its 41
  // bytes.
  return std::string(result.commit_hash, strnlen(result.commit_hash, kHeadHashCapacity));
}

}  // namespace pallimer
