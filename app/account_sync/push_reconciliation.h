// The engine transport's verdict on whether a push of uncertain outcome reached the remote; the
// first two count as landed. The session-bound layers hand it on unchanged.
#pragma once

namespace pallimer {

enum class PushReconciliation {
  published,             // the remote head is the intended commit
  publishedAndAdvanced,  // the remote contains the intended commit and has moved past it
  remoteBehind,          // the remote is an ancestor of the intended commit, which was not published
  diverged,              // no merge base, or one that is neither commit
  remoteUnavailable,     // the remote branch cannot be read
};

}  // namespace pallimer
