// How the sync controller reads a failed activation: the HTTP status it carries, whether it looks
// like missing connectivity, and whether it is worth retrying on its own.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>

namespace pallimer {

// The status of a transport sync or publicationUnknown failure (the engine's record may have
// none) or of a provisioning http failure; nothing for every other error.
std::optional<std::int64_t> syncFailureHttpStatus(const std::exception_ptr& error);

// A transfer without an answer, or a transport failure without a status.
bool isOfflineSyncFailure(const std::exception_ptr& error);

// Failures that end the attempt for good: cancellation, and a session that ended or changed (its
// own end handling or a refresh follows).
bool endsSyncWithoutRetry(const std::exception_ptr& error);

// The coordinator needs the user's answer about this device's notes.
bool needsOtherAccountDecision(const std::exception_ptr& error);

}  // namespace pallimer
