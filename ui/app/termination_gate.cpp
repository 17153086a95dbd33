/*
 * Picks the reply by the first matching rule and, for an ordinary quit, starts one flush whose
 * completion clears the pending flag and then emits the answer.
 */
#include "ui/app/termination_gate.h"

#include <QPointer>

namespace pallimer {

TerminateReply TerminationGate::shouldTerminate(QuitStore* store, QuitRecovery* recovery) {
  if (!store) return TerminateReply::now;
  const bool issue = store->hasLibraryRecoveryIssue();
  if (issue && !recovery) return TerminateReply::now;
  if (issue && permitsRecoveryQuit_) return TerminateReply::now;
  // recovery can't be null inside: an issue without one returned above.
  if (issue || (recovery && (recovery->isRunningWork() || store->isLibraryRecoveryBusy()))) {
    recovery->requestQuit();
    return TerminateReply::cancel;
  }
  // A repeated quit joins the flush under way.
  if (terminationPending_) return TerminateReply::later;
  startFlush(*store);
  return TerminateReply::later;
}

void TerminationGate::startFlush(QuitStore& store) {
  terminationPending_ = true;
  // The completion may outlive the gate.
  QPointer<TerminationGate> self(this);
  store.flushForTermination(kEditsOnQuitMessage, true, [self](bool flushed) {
    if (!self) return;
    self->terminationPending_ = false;
    emit self->flushAnswered(flushed);
  });
}

}  // namespace pallimer

#include "moc_termination_gate.cpp"
