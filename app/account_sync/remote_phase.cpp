/*
 * Both directions share one spelling table: decoding compares the text with the encoder's output
 * for each phase.
 */
#include "app/account_sync/remote_phase.h"

namespace pallimer {

std::string_view remotePhaseText(RemotePhase phase) {
  switch (phase) {
    case RemotePhase::uninitialized: return "uninitialized";
    case RemotePhase::initializing: return "initializing";
    case RemotePhase::ready: return "ready";
  }
  return "uninitialized";
}

std::optional<RemotePhase> remotePhaseFromText(std::string_view text) {
  // A phase left out of this list would still encode but never decode.
  for (const RemotePhase phase : {RemotePhase::uninitialized, RemotePhase::initializing, RemotePhase::ready}) {
    if (text == remotePhaseText(phase)) return phase;
  }
  return std::nullopt;
}

}  // namespace pallimer
