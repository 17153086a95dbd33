// The state of an account's remote at the sync service, coded as the case's name. The text is
// compared exactly: "Ready" is no phase.
#pragma once

#include <optional>
#include <string_view>

namespace pallimer {

enum class RemotePhase {
  uninitialized,  // the service holds no remote for the account yet
  initializing,   // the first publication is reserved and not yet completed
  ready,          // the remote exists and serves sync
};

std::string_view remotePhaseText(RemotePhase phase);
std::optional<RemotePhase> remotePhaseFromText(std::string_view text);

}  // namespace pallimer
