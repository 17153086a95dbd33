// The engine's record of a failed remote synchronisation (vask_fetch, vask_push, vask_pull,
// vask_clone, the remote-head query), as a plain value. The engine hands each of the four codes
// over as an unsigned 32-bit number: the position of a named case below, counted from 0; any
// larger number is kept as unknown with its code. The wrapper class names these types
// Vaskmere::SyncError, Vaskmere::SyncErrorCategory and so on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pallimer {

// One of the four codes: a named case, or unknown carrying the code the engine sent. Name's last
// enumerator must be unknown; the ones before it are the named cases in code order.
template <typename Name>
struct VaskmereSyncCode {
  Name name = Name{};
  std::int32_t unknownCode = 0;  // the engine's code when name is unknown, else 0

  static VaskmereSyncCode fromCode(std::uint32_t code) {
    if (code < static_cast<std::uint32_t>(Name::unknown)) return {static_cast<Name>(code), 0};
    return {Name::unknown, static_cast<std::int32_t>(code)};
  }
  bool operator==(const VaskmereSyncCode&) const = default;
};

enum class VaskmereSyncErrorCategoryName { none, transport, http, protocolError, remote, headerProvider, unknown };
enum class VaskmereSyncOperationName { none, fetch, push, pull, clone, remoteHead, unknown };
enum class VaskmereSyncPhaseName { none, open, transfer, refs, commit, apply, unknown };
enum class VaskmereSyncPublicationName { notApplicable, notPublished, unknownOutcome, confirmed, partial, unknown };

using VaskmereSyncErrorCategory = VaskmereSyncCode<VaskmereSyncErrorCategoryName>;
using VaskmereSyncOperation = VaskmereSyncCode<VaskmereSyncOperationName>;
using VaskmereSyncPhase = VaskmereSyncCode<VaskmereSyncPhaseName>;
using VaskmereSyncPublication = VaskmereSyncCode<VaskmereSyncPublicationName>;

// The operation as its case name ("push", "remoteHead"), an unrecognised one as "unknown(<code>)".
std::string operationText(const VaskmereSyncOperation& operation);

struct VaskmereSyncError {
  VaskmereSyncErrorCategory category;
  VaskmereSyncOperation operation;
  VaskmereSyncPhase phase;
  VaskmereSyncPublication publication;
  std::int32_t sqliteCode = 0;
  std::optional<std::int64_t> httpStatus;
  std::optional<std::int64_t> retryAfterSeconds;
  std::optional<std::string> requestID;
  std::optional<std::string> intendedCommit;
  std::optional<std::string> remoteBranch;
  std::string message;

  // "vaskmere sync <operation> failed (SQLite <code>): <message>"
  std::string text() const;

  bool operator==(const VaskmereSyncError&) const = default;
};

}  // namespace pallimer
